#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "auth/sync_body.h"
#include "lib/commands/command_table.h"
#include "lib/credentials/credentials.h"
#include "lib/deep_link.h"
#include "lib/diagnostics.h"
#include "lib/log.h"
#include "lib/startup/crash.h"
#include "lib/startup/startup.h"
#include "manifest/manifest.h"
#include "native_text/native_text.h"
#include "recent_writes/recent_writes.h"
#include "shell/gtk/plugin_host.h"
#include "shell/paths.h"
#include "shell/plugins/gtk_desktop.h"

namespace tavlin {
namespace startup {
namespace {

// The name says what the thread is for (at most 15 characters on Linux).
constexpr const char* kContextThreadName = "tavlin-gen-ctx";

struct ContextJob {
  manifest::AssetMap assets;
  std::optional<manifest::ApplicationContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = manifest::build_application_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

// The application context, made on a dedicated thread with an 8 MiB stack that is joined.
manifest::ApplicationContext create_context() {
  ContextJob job;
  job.assets = manifest::embedded_assets();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, kContextThreadName);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "Morva: the generated application context failed during creation: %s\n", job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(kPanicExitStatus);
  }
  return std::move(*job.context);
}

// The window shell's plug-ins after logging, in this order: URL opener, file system, dialogs,
// clipboard, window-state persistence (all kinds; "capture" excluded), global shortcuts (no
// shortcut at build; the capture shortcut handler shows "capture" on a key press), updater,
// process control, deep links. The plug-in services register their host here; sync bodies
// reach the file system from the hosted service with the session's bearer.
void register_shell_plugins(shell::Builder& builder) {
  builder.plugin(shell::Plugin{"services", [](App& app) -> Status {
    shell::set_plugin_host(shell::plugins::install_gtk_plugins(
        app, &auth::fetch_sync_body, [](const std::string& relative, const std::string& hash) {
          recent_writes::table().register_self_write(relative, hash);
        }));
    return {};
  }});
}

}  // namespace

}  // namespace startup

int run(int argc, char** argv) {
  using namespace startup;
  auto command_line = parse_command_line(argc, argv);
  // Answered without starting the windows.
  if (command_line.help) {
    std::fputs(kHelpText, stdout);
    return 0;
  }
  if (command_line.version) {
    std::printf("Morva %s\n", kVersionText);
    return 0;
  }
  // An option the program does not know ends it before any window, as GLib programs do.
  if (!command_line.unknown.empty()) {
    std::fprintf(stderr,
                 "morva: Unknown option %s\nRun 'morva --help' to see a full list of available command line options.\n",
                 command_line.unknown.front().c_str());
    return 1;
  }

  raise_open_file_limit();
  // 1. Text defaults, before any web view exists.
  native_text::ensure_webkit_text_defaults();
  // 2. Diagnostics output (the HTTP clients' request spans).
  diag::init_tracing();
  // 3. Crash handler: from here on an unrecoverable failure is only logged.
  install_crash_handler();

  // 4. The window shell and its plug-ins, logging first.
  shell::Builder builder;
  builder.plugin(shell::Plugin{"logging", [](App& app) { return set_up_logging(app, paths::log_dir()); }});
  register_shell_plugins(builder);

  // 5. The managed states that exist from the first moment.
  if (auto s = register_startup_states(builder.states()); !s) fail_start_up(s.error());

  // 6. Handlers: window events, menu events, the set-up step, the command dispatcher.
  builder.on_window_event(handle_window_event);
  builder.on_menu_event(handle_menu_event);
  builder.setup(setup_app);
  builder.invoke_handler([](App& app, Call call) { return dispatch(command_table(), app, std::move(call)); });
  // Addresses of the tavlin: scheme: those of this launch are recorded for the set-up's
  // deep-link handler and plugin:deep-link|get_current; those forwarded by a later launch are new.
  builder.on_open_urls([](App& app, const std::vector<std::string>& urls, bool at_launch) {
    if (at_launch) {
      deep_link::add_launch_urls(urls);
      return;
    }
    deep_link::publish(urls);
    // A link opened while the program runs (the sign-in's return from the browser) brings the
    // editor to the front.
    (void)app.windows().show("main");
    (void)app.windows().focus("main");
  });

  // 7. The application context.
  manifest::ApplicationContext context = create_context();

  // 8. Build.
  // The pages call the hosted service themselves (sign-in state and sync).
  command_line.options.connect_urls = {credentials::resolve_sync_server_url()};
  command_line.options.fatal = [](const std::string& message) { log_panic(PanicInfo{"", 0, 0, message}); };
  auto application = builder.build(std::move(command_line.options), std::move(context));
  if (!application) {
    // The logger may not exist yet, so the reason goes to standard error as well.
    std::string message = "error while building the application: " + application.error();
    log_panic(PanicInfo{"", 0, 0, message});
    std::fprintf(stderr, "Morva: %s\n", message.c_str());
    std::fflush(stderr);
    return kPanicExitStatus;
  }

  // 9. Run.
  int status = (*application)->run(handle_run_event);
  log::uninstall();
  return status;
}

}  // namespace tavlin
