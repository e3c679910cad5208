// File helpers with one owner: whole-file reads and atomic writes (temp file in the same
// folder, fsync, rename, fsync of the folder).
#pragma once

#include <string>
#include <sys/types.h>

#include "result.h"

namespace tavlin::fs {

// Owns a file descriptor: closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes now and reports the close's own result (0, or -1 with errno).
  int close();

 private:
  int fd_;
};

// The marker between a file's name and the random id of its temporary file while it is
// written: "<name>.tavlin-tmp-<uuid>", beside the file.
inline constexpr std::string_view kTempMarker = ".tavlin-tmp-";

Result<std::string> read_file(const std::string& path);
// What an atomic write does when the file already exists.
enum class Existing { Replace, Refuse };

// Writes data to path atomically and durably: a temporary file beside it, the whole content,
// fsync, rename over path, fsync of the folder. On any failure path keeps its old content, the
// temporary file is removed and the error names path. Mode applies to a newly created file.
// With Existing::Refuse an existing path is left alone and the write fails with EEXIST's text.
Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode = 0644,
                         Existing existing = Existing::Replace);
// Makes a rename or removal in `folder` durable (fsync of the folder; file systems that cannot
// sync folders are left as they are).
Status sync_folder(const std::string& folder);
// mkdir -p with the given mode for folders it creates.
Status create_directories(const std::string& path, mode_t mode = 0755);
bool exists(const std::string& path);
// The folder of the running program (from /proc/self/exe); empty when it cannot be read.
std::string own_folder();

}  // namespace tavlin::fs
