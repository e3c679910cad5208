// Secret Service keyring (libsecret) behind a GLib-free interface. Entries are generic
// passwords identified by {service, account}. Calls never block for longer than the timeout:
// a locked keyring or a missing Secret Service fails with the keyring error texts.
// Any thread may call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavlin::keyring {

// The password, none when no entry exists.
Result<std::optional<std::string>> get(std::string_view service, std::string_view account);
Status set(std::string_view service, std::string_view account, std::string_view secret);
// A missing entry is success.
Status remove(std::string_view service, std::string_view account);

// How long a call waits for the Secret Service before it fails (default 3 s). Any thread.
void set_timeout(std::chrono::milliseconds timeout);

}  // namespace tavlin::keyring
