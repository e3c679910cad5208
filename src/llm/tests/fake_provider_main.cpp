// tavlin-llm-fake: serves one scripted model stream on 127.0.0.1 for trying the model commands
// by hand, e.g. with tavlin-cmd. Prints the base address, then answers every request with the
// scenario until standard input closes.
//   tavlin-llm-fake <anthropic|responses> <text|tools|thinking|web_search|overloaded|failed>
#include <cstdio>
#include <iostream>
#include <string>

#include "provider_fakes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tavlin-llm-fake <anthropic|responses> <scenario>\n");
    return 2;
  }
  auto script = tavlin::llm::fakes::scenario(argv[1], argv[2]);
  if (script.empty()) {
    std::fprintf(stderr, "tavlin-llm-fake: unknown scenario %s %s\n", argv[1], argv[2]);
    return 2;
  }
  tavlin::testing::FakeServer server([script](const tavlin::testing::FakeRequest&) {
    return tavlin::llm::fakes::play(script);
  });
  std::printf("%s\n", server.base_url().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
