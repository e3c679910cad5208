// SHA-256 over data that arrives in pieces (a download written as it comes).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tavlin::crypto {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  // Lower-case hex of everything given so far; the stream is finished afterwards.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavlin::crypto
