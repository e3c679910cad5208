/*
 * Publishes the bridge's port and token in a small JSON file and removes it again at exit. Writing
 * and removal both derive the path from bridge_json_path, so they agree as long as the support
 * folder and the working folder stay the same. The write makes sure of a regular file with private
 * permissions before the first byte of the token goes in. An error part way returns at once and
 * leaves the file as it is, possibly empty or incomplete.
 */
#include "bridge/discovery.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/bridge.h"
#include "lib/fs.h"
#include "lib/json.h"
#include "lib/log.h"
#include "shell/paths.h"

namespace tavlin::bridge {
namespace {

constexpr const char* kFileName = "bridge.json";
constexpr const char* kFallbackPath = ".tavlin-bridge.json";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr const char* kDiscoveryTarget = "tavlin_lib::bridge::discovery";


}  // namespace

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::string bridge_json_path() {
  if (auto dir = paths::tavlin_support_dir()) return paths::join(*dir, kFileName);
  return kFallbackPath;
}

std::string descriptor_json(const BridgeDescriptor& d) {
  Json j = Json::object();
  j["port"] = d.port;
  j["token"] = d.token;
  j["version"] = d.version;
  j["pid"] = d.pid;
  return to_json_text(j);
}

Result<std::string> write_bridge_descriptor(const BridgeDescriptor& descriptor) {
  std::string path = bridge_json_path();
  // The fallback path has no slash, so no folder is created for it.
  if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0)
    TRY_STATUS(fs::create_directories(path.substr(0, slash), kFolderMode));

  std::string data = descriptor_json(descriptor);
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it does nothing for
  // the regular file we expect.
  fs::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kFileMode));
  if (fd.get() < 0) return Err(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(os_error_text(errno));
  // O_NOFOLLOW only refuses a link; devices and FIFOs are turned away here, before the token is
  // written.
  if (!S_ISREG(st.st_mode)) return Err(os_error_text(EINVAL));
  // A file left by an earlier run may have wider permissions; the token must stay private.
  if ((st.st_mode & 07777) != kFileMode && ::fchmod(fd.get(), kFileMode) != 0) return Err(os_error_text(errno));

  const char* p = data.data();
  std::size_t left = data.size();
  // write may accept only part of the data, so the loop carries on from where it stopped, and a
  // signal merely repeats the call.
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return Err(os_error_text(errno));
  // Closed by hand because close can itself report a failure that should reach the caller.
  if (fd.close() != 0) return Err(os_error_text(errno));
  return path;
}

void shutdown_cleanup() {
  std::string path = bridge_json_path();
  if (::unlink(path.c_str()) == 0) return;
  // Saved at once, as later calls may overwrite errno.
  int err = errno;
  if (err == ENOENT) return;
  log::warn(kDiscoveryTarget, "failed to remove " + log::escape_for_log(path) + ": " + os_error_text(err));
}

}  // namespace tavlin::bridge
