// bridge-daemon: runs the agent bridge headless, for checking it from a shell and for the
// load benchmark.
//   bridge-daemon [--ready WORKSPACE_PATH]
// Starts the bridge with the program's command table, prints the discovery file's path on
// standard output (the port and token are in that file, never printed), and serves until
// SIGINT or SIGTERM, then removes the discovery file. With --ready it serves that workspace
// path; no front-end answers, so forwarded routes end by their timeout.
#include <csignal>
#include <cstdio>
#include <string>

#include "bridge/bridge.h"
#include "lib/commands/command_table.h"
#include "lib/headless.h"
#include "lib/log.h"

int main(int argc, char** argv) {
  std::optional<std::string> ready;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ready" && i + 1 < argc) {
      ready = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bridge-daemon [--ready WORKSPACE_PATH]\n");
      return 2;
    }
  }
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(tavlin::log::make_stream_sink(stderr));
  tavlin::log::install(std::move(sinks));

  // Block the signals before any thread starts, so only sigwait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tavlin::HeadlessApp app(&tavlin::command_table());
  if (auto s = tavlin::register_startup_states(app.states()); !s) {
    std::fprintf(stderr, "bridge-daemon: %s\n", s.error().c_str());
    return 101;
  }
  auto started = tavlin::bridge::start_bridge(app, tavlin::bridge::kVersion);
  if (!started) {
    std::fprintf(stderr, "bridge-daemon: bridge: failed to start: %s\n", started.error().text().c_str());
    return 1;
  }
  if (ready) {
    auto r = app.call("bridge_set_ready", tavlin::Json{{"workspacePath", *ready}});
    if (!r) std::fprintf(stderr, "bridge-daemon: %s\n", r.error().c_str());
  }
  std::printf("%s\n", tavlin::bridge::bridge_json_path().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  tavlin::bridge::shutdown_cleanup();
  return 0;
}
