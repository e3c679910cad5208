// The capture window and the system-wide capture shortcut. The shortcut lives in one
// process-wide slot: filled at set-up with the default and afterwards only by the two
// registration commands; a failed change puts the previous shortcut back.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/result.h"
#include "shell/plugins/global_shortcut.h"

namespace tavlin::capture {

inline constexpr std::string_view DEFAULT_CAPTURE_HOTKEY = "CmdOrCtrl+Shift+Space";

struct CaptureShortcutSlot {
  std::mutex mutex;
  std::optional<shell::plugins::shortcuts::Accelerator> shortcut;
};

// The currently registered capture shortcut, or nothing.
extern CaptureShortcutSlot CURRENT_CAPTURE_SHORTCUT;

// Shows the "capture" window and gives it the focus. Never fails towards the caller: a missing
// window or a refused request is a warning in the log.
void show_capture_window(App& app);

// Replaces the capture shortcut. On failure the previous shortcut is registered again, and the
// error says why the new one could not be used. Main thread.
Status register_capture_shortcut(App& app, std::string_view accelerator);

// Empties the slot and releases its shortcut; a second call does nothing. Main thread.
Status unregister_capture_shortcut(App& app);

// The set-up step's registration of DEFAULT_CAPTURE_HOTKEY; a failure is logged only.
void register_default_capture_shortcut(App& app);

// show_capture, register_capture_shortcut, unregister_capture_shortcut.
void register_commands(CommandTable& commands);

}  // namespace tavlin::capture
