// The URL opener: hands an address to the system's default handler (the browser for web
// addresses, the mail program for mailto:). The shell installs the real one at start-up;
// tests install a stand-in. Any thread.
#pragma once

#include <functional>
#include <string>

#include "result.h"

namespace tavlin::opener {

using OpenUrl = std::function<Status(const std::string& url)>;

void set_url_opener(OpenUrl opener);
// Fails with "no URL opener is installed" when none was set.
Status open_url(const std::string& url);

}  // namespace tavlin::opener
