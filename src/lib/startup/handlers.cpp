#include <sys/resource.h>

#include "auth/auth.h"
#include "bridge/bridge.h"
#include "lib/capture/capture.h"
#include "lib/close_guard.h"
#include "lib/commands/command_table.h"
#include "lib/log.h"
#include "lib/startup/startup.h"
#include "shell/keyring/keyring.h"
#include "vibrancy/vibrancy.h"

namespace tavlin::startup {

void handle_window_event(App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested) return;
  // The capture window is made once at start-up and shown by the shortcut: closed from the
  // window manager it is hidden, so the next shortcut still finds it.
  if (event.label == "capture") {
    event.prevent_close = true;
    (void)app.windows().hide("capture");
    return;
  }
  if (event.label != "main") return;
  event.prevent_close = true;
  // With writes still to push, the page closes the window itself once they are out.
  if (close_guard::forward_close_request(app)) return;
  (void)app.windows().hide("main");
}

void handle_run_event(App& app, const shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::Exit:
      log::info(kLogTarget, "app: exiting; running the shutdown hooks");
      break;
    case shell::RunEventKind::Reopen:
      // A second launch: the writer wants the editor in front, whether it was hidden, behind
      // other windows or already in front.
      if (!app.windows().exists("main")) return;
      (void)app.windows().show("main");
      (void)app.windows().focus("main");
      break;
    case shell::RunEventKind::Ready:
      break;
  }
}

Status setup_app(App& app) {
  // 1, 2. The window material, main first; a failure only costs the look.
  if (auto s = vibrancy::apply_window_vibrancy(app, "main"); !s)
    log::warn(kLogTarget, "failed to apply main window vibrancy: " + s.error());
  if (auto s = vibrancy::apply_window_vibrancy(app, "capture"); !s)
    log::warn(kLogTarget, "failed to apply capture window vibrancy: " + s.error());

  // 3. Sign-in state (AuthState), registered once; a second registration is discarded.
  register_setup_states(app.states());
  // 4. The deep-link handler, after AuthState: its links go to the sign-in flow.
  auth::install_deep_link_handler(app);
  // 5. Session restore: a detached task on app.runtime() with the app handle.
  app.runtime().spawn([&app] { auth::bootstrap_session(app); });
  // At the end nothing waits for the keyring any longer: a restore still waiting for the writer
  // at the unlock prompt would keep the ended program alive.
  app.on_exit([] { keyring::abandon_waits(); });
  // 6. The default capture shortcut; a failure is logged and the set-up goes on.
  capture::register_default_capture_shortcut(app);
  // 7. The menu bar, replacing the shell's default; its failure ends the set-up.
  TRY_STATUS(app.set_menu_bar(build_menu_bar()));
  // 8. The agent bridge: a detached task with the app handle and kVersionText.
  bridge::start(app, kVersionText);
  return {};
}

unsigned long long raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace tavlin::startup
