/*
 * Turns one command line into one call on a headless app and prints everything it yields. The
 * arguments are parsed and decoded before the app exists, then states are registered and the
 * output sinks attached, all ahead of the call, so output sent while the command runs is printed.
 * Messages, events and the result share one locked line printer.
 */
#include "run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/headless.h"
#include "lib/log.h"

namespace tavlin::cmd {
namespace {

std::mutex g_out;
// The lock spans text, newline and flush, so lines from different threads never mix and a piped
// reader gets each at once.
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

struct CommandLine {
  double watch_seconds = 0;
  std::string command;
  std::string args_text = "{}";
};

// The option counts only in first place: `--watch 2 foo` gives 2 seconds, command `foo` and
// arguments `{}`.
std::optional<CommandLine> parse(int argc, char** argv) {
  CommandLine line;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--watch") {
    if (i + 1 >= argc) return std::nullopt;
    line.watch_seconds = std::atof(argv[i + 1]);
    i += 2;
  }
  if (i >= argc) return std::nullopt;
  line.command = argv[i++];
  if (i < argc) line.args_text = argv[i];
  return line;
}

}  // namespace

std::optional<std::string> command_name(int argc, char** argv) {
  auto line = parse(argc, argv);
  if (!line) return std::nullopt;
  return line->command;
}

int run(int argc, char** argv, const CommandTable& table, const StateSetup& setup) {
  auto line = parse(argc, argv);
  if (!line) return usage();

  auto args = parse_json(line->args_text);
  if (!args) {
    std::fprintf(stderr, "tavlin-cmd: arguments are not JSON: %s\n", args.error().c_str());
    return 2;
  }

  // Logs go to standard error so standard output stays machine-readable.
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stream_sink(stderr));
  log::install(std::move(sinks));

  HeadlessApp app(&table);
  // An empty setup is allowed and skipped, as calling an empty std::function would throw.
  if (setup) {
    if (auto s = setup(app.states()); !s) {
      std::fprintf(stderr, "tavlin-cmd: %s\n", s.error().c_str());
      return 101;
    }
  }
  app.set_channel_sink([](std::uint64_t, const Json& m) { print_line(to_json_text(m)); });
  app.set_event_sink([](const HeadlessApp::Event& e) {
    Json event = Json::object();
    event["event"] = e.name;
    event["payload"] = e.payload;
    print_line(to_json_text(event));
  });

  auto result = app.call(line->command, std::move(*args), "main", std::chrono::hours(24));
  if (result) {
    print_line(to_json_text(*result));
  } else {
    // Errors also go to standard output, as plain text; the exit status tells them from results.
    print_line(result.error());
  }
  // The sinks stay attached during this wait; 0.5 becomes 500 ms.
  if (line->watch_seconds > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(line->watch_seconds * 1000)));
  app.run_exit_hooks();
  app.drain_main();
  return result ? 0 : 1;
}

}  // namespace tavlin::cmd
