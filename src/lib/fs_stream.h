// An atomic write whose content arrives in pieces: the same temporary file, fsync, rename and
// folder fsync as fs::write_file_atomic, which is written through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs.h"
#include "result.h"

namespace tavlin::fs {

// Pieces go to a temporary file beside `path`; commit() makes them durable and puts them at
// `path`. Destroyed without a successful commit, the temporary file is removed and `path` keeps
// its old content. One thread at a time.
class AtomicStreamWriter {
 public:
  static Result<AtomicStreamWriter> create(const std::string& path, mode_t mode = 0644);
  AtomicStreamWriter(AtomicStreamWriter&& other) noexcept;
  AtomicStreamWriter& operator=(AtomicStreamWriter&&) = delete;
  ~AtomicStreamWriter();

  Status append(std::string_view data);
  Status commit(Existing existing = Existing::Replace);
  std::uint64_t size() const { return size_; }

 private:
  AtomicStreamWriter(std::string path, std::string temp, int fd);
  std::string path_;
  std::string temp_;
  Fd fd_;
  std::uint64_t size_ = 0;
  bool finished_ = false;
};

}  // namespace tavlin::fs
