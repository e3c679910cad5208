#include "fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "crypto.h"

namespace tavlin::fs {
namespace {
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

std::string temp_path_for(const std::string& path) { return std::string(path).append(kTempMarker).append(crypto::uuid_v4()); }

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  int r = ::close(fd_);
  fd_ = -1;
  return r;
}

Result<std::string> read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Err(errno_text("cannot open", path));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text("cannot read", path));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status sync_folder(const std::string& folder) {
  Fd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return Err(errno_text("cannot sync the folder", folder));
  if (::fsync(dfd.get()) != 0 && errno != EINVAL) return Err(errno_text("cannot sync the folder", folder));
  return {};
}

Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode, Existing existing) {
  auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string tmp = temp_path_for(path);
  // Every failure names the file the caller asked for and leaves it as it was: only the rename
  // changes it, and the temporary file is removed again.
  auto fail = [&](const char* what) {
    auto e = errno_text(what, path);
    ::unlink(tmp.c_str());
    return Err(e);
  };
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return Err(errno_text("cannot write", path));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write");
    }
    off += static_cast<std::size_t>(n);
  }
  // The content must be on the disk before the name points at it, or a power cut can leave
  // an empty file under the new name.
  if (::fsync(fd.get()) != 0) return fail("cannot write");
  if (fd.close() != 0) return fail("cannot write");
  if (existing == Existing::Replace) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace");
  } else if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without the no-replace rename: a hard link fails the same way on an
    // existing name.
    if (errno != EINVAL) return fail("cannot write");
    if (::link(tmp.c_str(), path.c_str()) != 0) return fail("cannot write");
    ::unlink(tmp.c_str());
  }
  // And the folder entry itself, so the rename survives a power cut.
  if (auto synced = sync_folder(dir); !synced) return Err("cannot write " + path + ": " + synced.error());
  return {};
}

Status create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string cur;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
      return Err(errno_text("cannot create folder", cur));
    i = next + 1;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Err("not a folder: " + path);
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace tavlin::fs
