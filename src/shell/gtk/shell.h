// The window shell as start-up sees it, without GTK: a builder that takes the plug-ins, the
// handlers and the managed states in order, builds the application from the application
// context, and runs its event loop. Everything here is called on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/result.h"
#include "lib/state.h"
#include "manifest/manifest.h"

namespace tavlin::shell {

enum class RunEventKind {
  Ready,   // the event loop runs and the windows exist (before the set-up step)
  Reopen,  // the program was launched again while running
  Exit,    // the event loop is ending (delivered last)
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  bool any_window_visible = false;  // for Reopen
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // A close-request handler sets this to keep the window (the shell's default closes it).
  bool prevent_close = false;
};

using WindowEventHandler = std::function<void(App&, WindowEvent&)>;
using MenuEventHandler = std::function<void(App&, std::string_view item_id)>;
using SetupHandler = std::function<Status(App&)>;
// Takes a page's call of a program command; false when the name is unknown.
using InvokeHandler = std::function<bool(App&, Call)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// URLs handed to the program by the system (deep links), also when forwarded by a second launch.
// `at_launch` is true for the addresses the program itself was started with; those arrive before
// the set-up step runs.
using OpenUrlsHandler = std::function<void(App&, const std::vector<std::string>&, bool at_launch)>;

// A plug-in of the window shell: set up in registration order while the application is built.
// A failing set-up fails the build.
struct Plugin {
  std::string name;
  std::function<Status(App&)> setup;
};

struct Options {
  // Test-only: WebDriver may drive the app; website data is kept in a temporary folder, and
  // the app runs as a separate instance unless single_instance is also set.
  bool automation = false;
  bool single_instance = false;
  // Show the capture window (the application action "capture"): in the running instance when
  // there is one, which this launch then leaves at once.
  bool capture = false;
  // Other command-line arguments: URLs handed to the program (deep links).
  std::vector<std::string> arguments;
  // Called for an unrecoverable failure after the build (for example a failed set-up step).
  std::function<void(const std::string&)> fatal;
  // Remote services the pages call themselves (the hosted service): the only addresses
  // outside the app their content policy lets them connect to.
  std::vector<std::string> connect_urls;
  // How long the exit waits for the main page to save what it still holds.
  std::chrono::milliseconds exit_flush_timeout{3000};
};

class Application {
 public:
  virtual ~Application() = default;
  virtual App& app() = 0;
  // Runs the event loop until the program quits; returns the process exit status.
  virtual int run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();

  Builder& plugin(Plugin plugin);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& on_menu_event(MenuEventHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& on_open_urls(OpenUrlsHandler handler);

  // Managed states registered before the build belong to the application it builds.
  StateRegistry& states() { return *states_; }

  // Creates the application: the GTK application object, the web context, the asset scheme
  // and the IPC, then sets up the plug-ins in order. The windows are created when the event
  // loop is ready.
  Result<std::unique_ptr<Application>> build(Options options, manifest::ApplicationContext context);

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
  std::shared_ptr<StateRegistry> states_;
};

}  // namespace tavlin::shell
