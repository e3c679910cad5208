// The main window's close guard: while the page holds it (it has writes to push first), a
// close request of "main" is handed to the page as an event instead of hiding the window; the
// page releases the guard when it is done, which closes (hides) the window. A page that never
// answers does not keep the window open: the close goes ahead after a limit.
#pragma once

#include <chrono>

#include "lib/app.h"
#include "lib/dispatch.h"

namespace tavlin::close_guard {

inline constexpr const char* kCloseRequestedEvent = "tavlin://close-requested";
// Longer than the page's own flush limit (4 s), so the page normally answers first.
inline constexpr std::chrono::milliseconds kPageAnswerLimit{8'000};

// Main thread. True when the request went to the page (the caller keeps the window open).
bool forward_close_request(App& app, std::chrono::milliseconds limit = kPageAnswerLimit);

// "set_close_guard" {armed: bool} and "close_guard_release" (disarms and closes main).
void register_commands(CommandTable& table);

}  // namespace tavlin::close_guard
