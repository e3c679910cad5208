// Reads one entry and prints "value:<text>", "none" or "error:<text>".
#include <cstdio>

#include "shell/keyring/keyring.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto r = tavlin::keyring::get(argv[1], argv[2]);
  if (!r) {
    std::printf("error:%s\n", r.error().c_str());
  } else if (!*r) {
    std::printf("none\n");
  } else {
    std::printf("value:%s\n", (*r)->c_str());
  }
  return 0;
}
