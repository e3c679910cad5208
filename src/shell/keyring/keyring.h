// Secret Service keyring (libsecret) behind a GLib-free interface. Entries are generic
// passwords identified by {service, account}. A call that finds the keyring locked asks the
// Secret Service to unlock it (the desktop's password prompt) and waits for the writer's
// answer; a dismissed prompt fails with "... the keyring is locked". A service that does not
// answer fails after the timeout. Calls block their thread: any thread but the GTK main thread
// may call (commands that reach the keyring run on the runtime).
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
// Whether an entry exists. A locked entry counts without unlocking it (never prompts); a
// readable entry whose text is not UTF-8 fails as get does.
Result<bool> contains(std::string_view service, std::string_view account);

// How long a call waits for the Secret Service before it fails (default 3 s). Any thread.
void set_timeout(std::chrono::milliseconds timeout);
// How long a call waits for the writer once the unlock prompt shows (default 300 s). Any thread.
void set_prompt_timeout(std::chrono::milliseconds timeout);
// For the program's end: every waiting call fails at once with "... the program is ending"
// (an open unlock prompt is dismissed), and so does every later call. Any thread.
void abandon_waits();

}  // namespace tavlin::keyring
