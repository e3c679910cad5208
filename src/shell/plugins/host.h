// The shell's plug-in services behind the IPC: every "plugin:<service>|<command>" call is
// checked by the permission authority (command key, calling window, page origin; file-system
// paths and opener addresses against their scopes) and then run by its service: fs, path,
// event, log, clipboard-manager, dialog, opener, window, window-state, process, deep-link,
// updater, app and resources. The desktop-bound parts go through a Desktop, so the host runs
// without GTK in tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/plugin_api.h"
#include "shell/plugins/acl.h"
#include "shell/plugins/desktop.h"
#include "shell/plugins/updater.h"

namespace tavlin::shell::plugins {

struct HostOptions {
  std::shared_ptr<Desktop> desktop;           // none: HeadlessDesktop
  std::shared_ptr<updater::Updater> updater;  // none: made from the build settings on first use
  Authority::HomeFn home;                     // none: paths::home()
  // The folder of the window-state file; none: paths::app_config_dir().
  std::function<std::optional<std::string>()> config_dir;
  // Replaces the process with a fresh start of the program; none: re-executes itself.
  std::function<void()> reexec;
  // Downloads a body of the hosted sync service; none: write_sync_body answers that it cannot.
  SyncBodyFetch sync_body;
  // Registers a downloaded body's write just before it lands (a slow download may outlast the
  // page's own registration); none: nothing is registered here.
  SelfWriteRegistration register_self_write;
};

inline constexpr const char* kWindowStateFile = "window-state.json";
// The only window whose state is saved and restored.
inline constexpr const char* kWindowStateLabel = "main";

class ServiceHost final : public PluginHost {
 public:
  explicit ServiceHost(HostOptions options = {});
  ~ServiceHost() override;

  // Main thread. False (not found) for a service the shell does not have, and for a granted
  // command no service here provides; every other call is checked, then run or refused.
  bool handle(App& app, PluginCall call) override;
  // Main thread. The raw-bytes forms of `read_file`, `write_file` and `write_atomic` of the
  // file-system service, checked and answered exactly as those commands are; and
  // `write_sync_body`, an atomic write whose bytes come from the hosted sync service instead of
  // the page (parameters `workspace_id`, `body_hash` and, for the self-write table, the
  // workspace-relative `relative_path`), checked as `write_atomic` of the path.
  bool handle_bytes(App& app, BytesCall call) override;

  // Hooks the host into the application once: the window state of `main` is saved at exit.
  void attach(App& app);

  // Saves or restores `main`'s window state (other labels are left alone). Main thread.
  Status save_window_state(const std::string& label);
  Status restore_window_state(const std::string& label);

  struct Impl;

 private:
  void write_sync_body(App& app, const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& params,
                       std::function<void(Result<std::string>)> done);

  std::unique_ptr<Impl> impl_;
};

// Re-executes the running program with its original arguments (does not return on success).
void reexec_self();

}  // namespace tavlin::shell::plugins
