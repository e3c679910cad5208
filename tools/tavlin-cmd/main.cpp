// tavlin-cmd: runs one command of the program's command table without windows.
//   tavlin-cmd [--watch SECONDS] <command> ['<json args>']
// Prints channel messages and emitted events as JSON lines, then the JSON result; an error is
// printed as its text with exit status 1. --watch keeps printing events for that long after
// the answer (for watchers and other event sources).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "lib/commands/command_table.h"
#include "lib/headless.h"
#include "lib/log.h"

namespace {
std::mutex g_out;
void print_line(const std::string& s) {
  std::lock_guard lock(g_out);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
int usage() {
  std::fprintf(stderr, "usage: tavlin-cmd [--watch SECONDS] <command> ['<json args>']\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  double watch_seconds = 0;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--watch") {
    if (i + 1 >= argc) return usage();
    watch_seconds = std::atof(argv[i + 1]);
    i += 2;
  }
  if (i >= argc) return usage();
  std::string command = argv[i++];
  std::string args_text = i < argc ? argv[i] : "{}";

  auto args = tavlin::parse_json(args_text);
  if (!args) {
    std::fprintf(stderr, "tavlin-cmd: arguments are not JSON: %s\n", args.error().c_str());
    return 2;
  }

  // Logs go to standard error so standard output stays machine-readable.
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(tavlin::log::make_stream_sink(stderr));
  tavlin::log::install(std::move(sinks));

  tavlin::HeadlessApp app(&tavlin::command_table());
  if (auto s = tavlin::register_startup_states(app.states()); !s) {
    std::fprintf(stderr, "tavlin-cmd: %s\n", s.error().c_str());
    return 101;
  }
  // The states the set-up step adds that work without windows (sign-in).
  tavlin::register_setup_states(app.states());
  app.set_channel_sink([](std::uint64_t, const tavlin::Json& m) { print_line(tavlin::to_json_text(m)); });
  app.set_event_sink([](const tavlin::HeadlessApp::Event& e) {
    tavlin::Json line = tavlin::Json::object();
    line["event"] = e.name;
    line["payload"] = e.payload;
    print_line(tavlin::to_json_text(line));
  });

  auto result = app.call(command, std::move(*args), "main", std::chrono::hours(24));
  if (result) {
    print_line(tavlin::to_json_text(*result));
  } else {
    print_line(result.error());
  }
  if (watch_seconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(watch_seconds * 1000)));
  app.run_exit_hooks();
  app.drain_main();
  return result ? 0 : 1;
}
