// The sign-in tests' identity provider as a program, for the end-to-end suite: it prints its
// issuer address on one line and serves until its standard input closes or it is stopped.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "fake_provider.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  tavlin::auth::testing::FakeProvider provider;
  std::cout << provider.issuer() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
