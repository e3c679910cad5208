/*
 * Shows the capture window and keeps one global shortcut that opens it. A key press and the
 * show_capture command both end in show_capture_window. The register and unregister functions
 * change the shortcut registry and CURRENT_CAPTURE_SHORTCUT together, under the slot's mutex. The
 * set-up registration takes the same replace path as the command, but logs the error instead of
 * returning it.
 */
#include "lib/capture/capture.h"

#include "lib/log.h"

namespace tavlin::capture {
namespace shortcuts = shell::plugins::shortcuts;

CaptureShortcutSlot CURRENT_CAPTURE_SHORTCUT;

namespace {

constexpr std::string_view kLibTarget = "tavlin_lib";
constexpr std::string_view kShortcutTarget = "watcher";
constexpr std::string_view kCaptureLabel = "capture";

// The handler holds the app by reference, so the app has to outlive the registration.
shortcuts::Handler capture_handler(App& app) {
  // The registry reports key presses only; releases never reach here.
  return [&app](const shortcuts::Accelerator&) { show_capture_window(app); };
}

}  // namespace

void show_capture_window(App& app) {
  if (!app.windows().exists(kCaptureLabel)) {
    log::warn(kLibTarget, "capture window not found");
    return;
  }
  // A failed show still asks for the focus: the window may already be on screen.
  if (auto s = app.windows().show(kCaptureLabel); !s) log::warn(kLibTarget, "failed to show capture window: " + s.error());
  if (auto s = app.windows().focus(kCaptureLabel); !s)
    log::warn(kLibTarget, "failed to focus capture window: " + s.error());
}

Status register_capture_shortcut(App& app, std::string_view accelerator) {
  log::info(kShortcutTarget, "register_capture_shortcut: " + log::escape_for_log(std::string(accelerator)));
  auto parsed = shortcuts::parse_accelerator(accelerator);
  if (!parsed) return Err(parsed.error());  // the previous shortcut was never touched
  // Held across the registry calls below, so no other holder of the lock sees the slot and the
  // registry disagree halfway through a change.
  std::lock_guard lock(CURRENT_CAPTURE_SHORTCUT.mutex);
  auto& registry = shortcuts::registry();
  auto previous = CURRENT_CAPTURE_SHORTCUT.shortcut;
  if (previous) {
    // The old shortcut is released before the new one is claimed, so choosing the same keys again
    // does not collide with itself. A failed release is logged and the change goes on.
    if (auto s = registry.unregister_shortcut(*previous); !s)
      log::warn(kShortcutTarget, "unregister prev capture shortcut: " + s.error());
  }
  auto registered = registry.register_shortcut(*parsed, capture_handler(app));
  if (registered) {
    CURRENT_CAPTURE_SHORTCUT.shortcut = *parsed;
    return {};
  }
  // The writer is never left without a shortcut: the previous one goes back.
  std::string why = registered.error();
  if (previous) {
    // The slot still holds the previous value here, so a successful restore needs no write; a
    // failed one has to empty it.
    if (auto back = registry.register_shortcut(*previous, capture_handler(app)); back) {
      why += "; the previous shortcut stays in use";
    } else {
      log::warn(kShortcutTarget, "re-register prev capture shortcut: " + back.error());
      CURRENT_CAPTURE_SHORTCUT.shortcut.reset();
      why += "; the previous shortcut could not be restored: " + back.error();
    }
  }
  return Err(why);
}

Status unregister_capture_shortcut(App&) {
  log::info(kShortcutTarget, "unregister_capture_shortcut");
  std::lock_guard lock(CURRENT_CAPTURE_SHORTCUT.mutex);
  auto held = std::move(CURRENT_CAPTURE_SHORTCUT.shortcut);
  // Moving from an optional leaves it engaged, so the reset is what empties the slot. It comes
  // before the registry call, so the slot stays empty even when the release fails.
  CURRENT_CAPTURE_SHORTCUT.shortcut.reset();
  if (!held) return {};
  return shortcuts::registry().unregister_shortcut(*held);
}

void register_default_capture_shortcut(App& app) {
  if (auto s = register_capture_shortcut(app, DEFAULT_CAPTURE_HOTKEY); !s)
    log::warn(kLibTarget, "failed to register global capture shortcut: " + s.error());
}

void register_commands(CommandTable& commands) {
  commands.add("show_capture", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    show_capture_window(ctx.app());
    return Json(nullptr);
  });
  commands.add("register_capture_shortcut", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    auto accelerator = TRY(ctx.text("accelerator"));
    TRY_STATUS(register_capture_shortcut(ctx.app(), accelerator));
    return Json(nullptr);
  });
  commands.add("unregister_capture_shortcut", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    TRY_STATUS(unregister_capture_shortcut(ctx.app()));
    return Json(nullptr);
  });
}

}  // namespace tavlin::capture
