// Runs one keyring call in a fresh process and prints "value:<text>", "none", "ok" or
// "error:<text>".
//   tavlin_keyring_probe get|set|remove <service> <account> [secret]
// TAVLIN_KEYRING_TIMEOUT_MS, when set, replaces the keyring's wait limit (and the prompt's);
// TAVLIN_KEYRING_ABANDON_AFTER_MS ends the waits that long after the start, as the program's
// end does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/keyring/keyring.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  if (const char* ms = std::getenv("TAVLIN_KEYRING_TIMEOUT_MS")) {
    tavlin::keyring::set_timeout(std::chrono::milliseconds(std::atol(ms)));
    tavlin::keyring::set_prompt_timeout(std::chrono::milliseconds(std::atol(ms)));
  }
  if (const char* ms = std::getenv("TAVLIN_KEYRING_ABANDON_AFTER_MS")) {
    std::thread([after = std::chrono::milliseconds(std::atol(ms))] {
      std::this_thread::sleep_for(after);
      tavlin::keyring::abandon_waits();
    }).detach();
  }
  std::string op = argv[1];
  if (op == "get") {
    auto r = tavlin::keyring::get(argv[2], argv[3]);
    if (!r) {
      std::printf("error:%s\n", r.error().c_str());
    } else if (!*r) {
      std::printf("none\n");
    } else {
      std::printf("value:%s\n", (*r)->c_str());
    }
    return 0;
  }
  tavlin::Status s = op == "set"      ? tavlin::keyring::set(argv[2], argv[3], argc > 4 ? argv[4] : "")
                     : op == "remove" ? tavlin::keyring::remove(argv[2], argv[3])
                                      : tavlin::Status(tavlin::Err("unknown operation"));
  if (s) {
    std::printf("ok\n");
  } else {
    std::printf("error:%s\n", s.error().c_str());
  }
  return 0;
}
