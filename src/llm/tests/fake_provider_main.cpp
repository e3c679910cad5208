// tavlin-llm-fake: serves one scripted model stream on 127.0.0.1 for trying the model commands
// by hand, e.g. with tavlin-cmd. Prints the base address, then answers every request with the
// scenario until standard input closes.
//   tavlin-llm-fake <anthropic|responses> <text|tools|thinking|web_search|overloaded|dialogue|task_fence|failed|...>
//   A line on standard input names the scenario for the requests that follow; for every request
//   the fake prints "request N", then "request N finished" or "request N closed" (the client
//   went away before the end).
#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "provider_fakes.h"
#include "turn_fakes.h"

namespace {
std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}
bool known(const std::string& provider, const std::string& name) {
  return !tavlin::llm::fakes::scenario(provider, name).empty() ||
         !tavlin::llm::fakes::request_scenario(provider, name, tavlin::testing::FakeRequest{}).empty();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavlin-llm-fake <anthropic|responses> <scenario>\n");
    return 2;
  }
  const std::string provider = argv[1];
  if (!known(provider, argv[2])) {
    std::fprintf(stderr, "tavlin-llm-fake: unknown scenario %s %s\n", argv[1], argv[2]);
    return 2;
  }
  std::mutex name_mutex;
  std::string name = argv[2];
  std::atomic<int> count{0};
  tavlin::testing::FakeServer server([&](const tavlin::testing::FakeRequest& request) {
    std::string current;
    {
      std::lock_guard lock(name_mutex);
      current = name;
    }
    auto script = tavlin::llm::fakes::request_scenario(provider, current, request);
    if (script.empty()) script = tavlin::llm::fakes::scenario(provider, current);
    std::string id = "request " + std::to_string(++count);
    say(id);
    return tavlin::llm::fakes::play_reporting(std::move(script), [id](bool finished) { say(id + (finished ? " finished" : " closed")); });
  });
  say(server.base_url());
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (!known(provider, line)) {
      std::fprintf(stderr, "tavlin-llm-fake: unknown scenario %s %s\n", provider.c_str(), line.c_str());
      continue;
    }
    std::lock_guard lock(name_mutex);
    name = line;
  }
  return 0;
}
