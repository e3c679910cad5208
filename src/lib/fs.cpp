/*
 * Reads whole files, makes folders, and replaces files so that a reader of the path sees either
 * the old content or the new. A write goes through AtomicStreamWriter: create opens a temporary
 * file, append fills it, and commit syncs it, moves it to the final name and syncs the folder.
 * Until the move succeeds, the writer's destructor removes the temporary file, which is how early
 * error returns clean up. Failures come back as texts built from errno.
 */
#include "fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "crypto.h"
#include "fs_stream.h"

namespace tavlin::fs {
namespace {
// Reads errno when called, so it must directly follow the failed system call, before another one
// can overwrite the reason.
std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The temporary file stays in the target's folder because a rename cannot cross file systems.
std::string temp_path_for(const std::string& path) { return std::string(path).append(kTempMarker).append(crypto::uuid_v4()); }

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor is forgotten even when close fails: Linux has released the number by then, and
// closing it again could hit a file another thread has just opened.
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
      // A signal interrupted the read before any data arrived, so it is simply repeated.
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

Result<AtomicStreamWriter> AtomicStreamWriter::create(const std::string& path, mode_t mode) {
  std::string temp = temp_path_for(path);
  // O_EXCL and O_NOFOLLOW guarantee a fresh file, not an existing one or a link's target. The
  // mode, less the umask, stays with the file through the rename, so a replaced file takes it over
  // in place of its old permissions.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return Err(errno_text("cannot write", path));
  return AtomicStreamWriter(path, std::move(temp), fd);
}

AtomicStreamWriter::AtomicStreamWriter(std::string path, std::string temp, int fd)
    : path_(std::move(path)), temp_(std::move(temp)), fd_(fd) {}

AtomicStreamWriter::AtomicStreamWriter(AtomicStreamWriter&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_.release()), size_(other.size_),
      finished_(other.finished_) {
  // The source must count as finished, or its destructor would try to unlink a file the new writer
  // now owns.
  other.finished_ = true;
}

AtomicStreamWriter::~AtomicStreamWriter() {
  if (finished_) return;
  // A commit that failed after closing leaves no open descriptor here, but the temporary file must
  // still be removed.
  if (fd_.get() >= 0) fd_.close();
  ::unlink(temp_.c_str());
}

Status AtomicStreamWriter::append(std::string_view data) {
  if (finished_) return Err("cannot write " + path_ + ": the write is finished");
  std::size_t off = 0;
  while (off < data.size()) {
    // write may take only part of the data, so the loop continues from the offset reached. After
    // an error the file may hold part of a piece that size_ does not count.
    ssize_t n = ::write(fd_.get(), data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text("cannot write", path_));
    }
    off += static_cast<std::size_t>(n);
  }
  size_ += data.size();
  return {};
}

Status AtomicStreamWriter::commit(Existing existing) {
  if (finished_) return Err("cannot write " + path_ + ": the write is finished");
  auto slash = path_.rfind('/');
  // The folder to sync later: "notes.txt" gives ".", "/notes.txt" gives "/", and "/a/notes.txt"
  // gives "/a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  // Every failure names the file the caller asked for and leaves it as it was: only the rename
  // changes it, and the temporary file is removed again (by the destructor).
  auto fail = [&](const char* what) { return Err(errno_text(what, path_)); };
  // The content must be on the disk before the name points at it, or a power cut can leave
  // an empty file under the new name.
  if (::fsync(fd_.get()) != 0) return fail("cannot write");
  // Some file systems report a delayed write error only at close, so it is checked while the old
  // file is still in place.
  if (fd_.close() != 0) return fail("cannot write");
  if (existing == Existing::Replace) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail("cannot replace");
  } else if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without the no-replace rename: a hard link fails the same way on an
    // existing name.
    if (errno != EINVAL) return fail("cannot write");
    if (::link(temp_.c_str(), path_.c_str()) != 0) return fail("cannot write");
    ::unlink(temp_.c_str());
  }
  // The temporary name is gone now, so the destructor has nothing to remove, even if the folder
  // sync fails.
  finished_ = true;
  // And the folder entry itself, so the rename survives a power cut.
  if (auto synced = sync_folder(dir); !synced) return Err("cannot write " + path_ + ": " + synced.error());
  return {};
}

Status write_file_atomic(const std::string& path, std::string_view data, mode_t mode, Existing existing) {
  auto writer = AtomicStreamWriter::create(path, mode);
  if (!writer) return Err(writer.error());
  if (auto written = writer->append(data); !written) return written;
  return writer->commit(existing);
}

Status create_directories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string cur;
  std::size_t i = 0;
  // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. An existing name is
  // accepted at each step, which also tolerates another process creating the same folder.
  while (i <= path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && ::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
      return Err(errno_text("cannot create folder", cur));
    i = next + 1;
  }
  struct stat st {};
  // EEXIST above may have come from a plain file, so the final path is checked. stat follows
  // links, so a link to a folder passes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Err("not a folder: " + path);
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string own_folder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

}  // namespace tavlin::fs
