/*
 * Answers a page's calls for files, paths, events, logging, the desktop, windows, the process and
 * updates. A JSON call enters through handle(), which asks the authority for a grant, finds the
 * handler under the grant's key and runs it with a Ctx holding call, grant and reply;
 * handle_bytes() does the same for raw file bytes. Handlers check their arguments first, then
 * answer at once or copy the reply into background work or a desktop callback that answers later.
 * Open files and pending updates outlive single calls, so they are kept by number behind mutexes.
 * attach() ties saving the window's place to application exit and restoring it to the window
 * becoming ready.
 */
#include "shell/plugins/host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/crypto.h"
#include "lib/crypto_stream.h"
#include "lib/deep_link.h"
#include "lib/dispatch.h"
#include "lib/fs.h"
#include "lib/fs_stream.h"
#include "lib/log.h"
#include "lib/text.h"
#include "shell/paths.h"
#include "shell/plugins/os_error.h"

namespace tavlin::shell::plugins {
namespace {

// The log target of the lines this code writes about itself; lines a page sends through the log
// service get a "webview" target instead.
constexpr const char* kLogTarget = "tavlin_lib::plugins";
constexpr const char* kAppName = "Morva";
constexpr const char* kAppVersion = "0.1.8";
// read_whole keeps a buffer of this size on the stack, so raising it raises the stack each reading
// thread needs.
constexpr std::size_t kReadChunk = 64 * 1024;

// ---------------------------------------------------------------------------------------------
// Argument helpers over the dispatcher's readers, so errors carry its "invalid args" texts.

struct Ctx {
  // Members are initialised in declaration order, not in the order written here: dcall reads call
  // after the move, and args is built over dcall. Keep call before dcall and dcall before args in
  // the struct.
  Ctx(App& a, PluginCall c, Authority::Grant g)
      : app(a), call(std::move(c)), grant(std::move(g)), dcall{call.command, call.args, call.window, call.reply},
        args(app, dcall) {}
  // Not copyable, because args is built over this object's own dcall. Work that outlives the
  // handler copies the reply and the values it needs instead.
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  App& app;
  PluginCall call;
  Authority::Grant grant;
  Call dcall;
  CommandContext args;

  // ok, fail and finish each send the call's answer, so a handler returns right after using one of
  // them.
  void ok(Json value) { call.reply->resolve(std::move(value)); }
  void fail(std::string error) { call.reply->reject(std::move(error)); }
  void finish(Result<Json> result) {
    if (result) ok(std::move(*result));
    else fail(std::move(result.error()));
  }

  // Gives null for arguments that are not an object, for an absent key and for a JSON null, so
  // callers treat {"path": null} like {}. The pointer points into call.args and is good only while
  // this Ctx lives.
  const Json* find(std::string_view key) const {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(std::string(key));
    return it == call.args.end() || it->is_null() ? nullptr : &*it;
  }
  // A boolean inside the optional record `options` (absent or null: fallback).
  Result<bool> option(std::string_view key, bool fallback) const {
    const Json* options = find("options");
    if (!options) return fallback;
    // A wrong type is an error and not the fallback, so {"options": 5} is refused while
    // {"options": null} gives the fallback.
    if (!options->is_object()) return Err(args.invalid("options", "invalid type: " + describe_json_value(*options) + ", expected a record"));
    auto it = options->find(std::string(key));
    if (it == options->end() || it->is_null()) return fallback;
    if (!it->is_boolean())
      return Err(args.invalid("options", "invalid type: " + describe_json_value(*it) + ", expected a boolean"));
    return it->get<bool>();
  }
  // Takes text as its own bytes or an array of numbers from 0 to 255: "Hi" and [72, 105] give the
  // same two bytes. An empty array is valid and gives an empty string; an absent key is an error.
  Result<std::string> bytes(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return Err(args.missing(key));
    if (v->is_string()) return v->get<std::string>();
    if (!v->is_array()) return Err(args.invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence of bytes"));
    std::string out;
    out.reserve(v->size());
    // The range is tested before the narrowing cast. Without the test 256 would wrap to 0 and be
    // written as a different byte; one bad element refuses the whole argument.
    for (const auto& b : *v) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return Err(args.invalid(key, "invalid value: " + describe_json_value(b) + ", expected a byte"));
      out.push_back(static_cast<char>(b.get<std::int64_t>()));
    }
    return out;
  }
  Result<std::vector<std::string>> text_list(std::string_view key) const {
    const Json* v = find(key);
    if (!v) return Err(args.missing(key));
    // A lone string counts as a list of one, so "a" and ["a"] are the same request.
    if (v->is_string()) return std::vector<std::string>{v->get<std::string>()};
    if (!v->is_array()) return Err(args.invalid(key, "invalid type: " + describe_json_value(*v) + ", expected a sequence"));
    std::vector<std::string> out;
    for (const auto& t : *v) {
      if (!t.is_string()) return Err(args.invalid(key, "invalid type: " + describe_json_value(t) + ", expected a string"));
      out.push_back(t.get<std::string>());
    }
    return out;
  }
  // Reads the number under which an open file or a pending update is kept. Negative numbers are
  // refused before the cast to unsigned, where -1 would turn into a huge id.
  Result<std::uint64_t> rid(std::string_view key = "rid") const {
    const Json* v = find(key);
    if (!v) return Err(args.missing(key));
    if (!v->is_number_integer() || v->get<std::int64_t>() < 0)
      return Err(args.invalid(key, "invalid type: " + describe_json_value(*v) + ", expected u32"));
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  // The calling window unless the call names another.
  Result<std::string> label() const {
    // A `label` of the wrong type is an error; only an absent one falls back to the calling
    // window.
    auto named = args.optional_text("label");
    if (!named) return Err(named.error());
    return named->value_or(call.window);
  }
};

using Handler = std::function<void(Ctx&)>;

// ---------------------------------------------------------------------------------------------
// File system (POSIX on the canonical paths the authority answers).

std::string fs_error(std::string_view verb, const std::string& path, int error) {
  return "failed to " + std::string(verb) + " " + path + ": " + os_error_text(error);
}

// Only regular files: a FIFO or a device named like a document would block the reading thread
// for good (opening a FIFO waits for a writer), so it is opened without waiting and refused.
Result<std::string> read_whole(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of a program started by exec, which reexec_self relies on
  // when it replaces this process.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(fs_error("open file", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved first because close may overwrite it, and the message would then name the
    // wrong cause.
    int e = errno;
    ::close(fd);
    return Err(fs_error("open file", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err("failed to open file " + path + ": not a regular file");
  }
  // Back to blocking reads: a regular file on a slow mount must not answer EAGAIN.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out;
  // One allocation for a regular file of tens of megabytes, not a doubling for every chunk.
  if (struct stat st {}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the same read
      // is tried again.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Err(fs_error("read file", path, e));
    }
    // A read of zero bytes is the end of the file. The loop trusts this and not the size from
    // fstat, so a file that grows or shrinks meanwhile is read as far as it really goes.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The text of one file, as `read_text_file` answers it.
Result<std::string> read_text(const std::string& path) {
  // TRY hands an error from read_whole straight back to the caller. The UTF-8 test runs over the
  // whole content, since the text goes into a JSON answer.
  auto data = TRY(read_whole(path));
  if (!text::is_valid_utf8(data)) return Err("failed to read " + path + ": stream did not contain valid UTF-8");
  return data;
}

// The leading front-matter block of a Markdown text and the rest of its closing line: the part
// a reader of front matter alone needs. A text that opens no block ("---" alone on its first
// line, after an optional byte-order mark) gives "", one whose block never closes gives all of
// it. The block ends at the first "\n---" after its opening line, as the page's reader takes it.
std::string_view front_matter_part(std::string_view text) {
  // "---\ntitle: A\n---\nBody" gives at = 4, the closing "\n---" at 12 and the end of its line at
  // 16, so the first 17 bytes come back. With a byte-order mark the offsets shift by 3 and the
  // mark stays in the result.
  std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (text.substr(at, 4) == "---\n") at += 4;
  else if (text.substr(at, 5) == "---\r\n") at += 5;
  else return {};
  auto close = text.find("\n---", at);
  if (close == std::string_view::npos) return text;
  // close + 4 steps over the newline and the three dashes, so the search finds the end of the
  // closing line itself. Without a newline there, the text ends with that line.
  auto line_end = text.find('\n', close + 4);
  // The result is always a prefix of the text, which lets read_one cut its string with resize
  // instead of copying.
  return text.substr(0, line_end == std::string_view::npos ? text.size() : line_end + 1);
}

// Reads many text files on parallel threads. Each path is checked against the calling
// window's `read_text_file` scopes exactly as that command checks its one path, and read as it
// reads it (regular files only). The answer lists, in the order of the paths, {text} or {error} with the text that
// `read_text_file` fails with for that path. With `front_matter_only` each text is cut to its
// front-matter part (the whole file is still read and must be valid UTF-8).
class BulkTextRead : public std::enable_shared_from_this<BulkTextRead> {
 public:
  // results_ takes its size from the member paths_, filled just before it because paths_ is
  // declared first. The parameter `paths` has been moved from by then.
  BulkTextRead(Authority authority, Authority::Grant grant, std::vector<std::string> paths, bool front_matter_only,
               std::shared_ptr<Reply> reply)
      : authority_(std::move(authority)), grant_(std::move(grant)), paths_(std::move(paths)),
        front_matter_only_(front_matter_only), results_(paths_.size()), reply_(std::move(reply)) {}

  void start(Runtime& runtime) {
    // With no paths no part would ever finish and answer, so the empty list is answered here.
    if (paths_.empty()) return reply_->resolve(Json::array());
    // One part for each 32 paths, between 1 and 4: 31 paths give 1 part, 100 give 3, 1000 give 4.
    // Small batches are therefore not spread over threads that would have little to do.
    const std::size_t parts = std::clamp<std::size_t>(paths_.size() / kPerThreadMin, 1, kThreads);
    // Set before the first spawn, since a part may end while the loop still starts the others.
    // Counting up inside the loop could let an early part reach zero and answer too soon.
    pending_ = parts;
    // Each task holds a shared reference, so the object lives until its last part has ended
    // although the caller keeps none. This is why it must be created with make_shared.
    for (std::size_t part = 0; part < parts; ++part)
      runtime.spawn([self = shared_from_this(), part, parts] { self->run(part, parts); });
  }

 private:
  static constexpr std::size_t kThreads = 4;
  static constexpr std::size_t kPerThreadMin = 32;

  // Takes every parts-th path starting at `part`: of 3 parts, part 1 reads paths 1, 4, 7 and so
  // on. The parts never touch the same slot and the vector does not change size, so results_ needs
  // no lock.
  void run(std::size_t part, std::size_t parts) {
    for (std::size_t i = part; i < paths_.size(); i += parts) results_[i] = read_one(paths_[i]);
    // fetch_sub returns the count before the subtraction, so exactly one part sees 1: the last.
    // The atomic counter also makes the slots filled by the other parts visible to it before it
    // answers.
    if (pending_.fetch_sub(1) == 1) finish();
  }

  // The scope check runs here, on the background thread and for each path, so a refused path
  // becomes that path's {error} and the others are still read.
  Result<std::string> read_one(const std::string& path) const {
    auto allowed = TRY(authority_.allow_path(grant_, path));
    auto text = TRY(read_text(allowed));
    if (front_matter_only_) text.resize(front_matter_part(text).size());
    return text;
  }

  // Runs once, after the last part. Each slot is filled by then, because the strides cover every
  // index, so the optional can be opened without a test; texts are moved into the answer, not
  // copied.
  void finish() {
    Json out = Json::array();
    for (auto& r : results_) out.push_back(*r ? Json{{"text", std::move(**r)}} : Json{{"error", std::move(r->error())}});
    reply_->resolve(std::move(out));
    results_.clear();
  }

  // Own copies of the authority and the grant, since the parts run after the handler and its Ctx
  // are gone.
  Authority authority_;
  Authority::Grant grant_;
  std::vector<std::string> paths_;
  bool front_matter_only_;
  // One slot for each path, in the order of paths_, empty until a part fills it. The position is
  // what ties an answer to its path.
  std::vector<std::optional<Result<std::string>>> results_;
  std::shared_ptr<Reply> reply_;
  std::atomic<std::size_t> pending_{0};
};

// write may take fewer bytes than offered, so the written part is dropped and the rest offered
// again: of 10 bytes with 4 taken, 6 remain. Empty data makes no call and succeeds. `path` serves
// only the error text.
Status write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(fs_error("write file", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The defaults replace the content of a file or create it. handle_bytes writes with exactly these
// defaults, so changing them changes both ways of writing a file.
struct WriteMode {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// Writes into the file under its own name, unlike fs::write_file_atomic. The old content goes when
// the file is opened unless `append` is set, so a write that fails part-way does not bring it
// back.
Status write_whole(const std::string& path, std::string_view data, WriteMode mode) {
  int flags = O_WRONLY | O_CLOEXEC | (mode.append ? O_APPEND : O_TRUNC);
  // create_new wins over create: O_EXCL makes the open fail when the name exists. With both off, a
  // missing file is an error and is not created.
  if (mode.create_new) flags |= O_CREAT | O_EXCL;
  else if (mode.create) flags |= O_CREAT;
  // 0644 applies only when the file is created, less the process's umask; an existing file keeps
  // its mode.
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Err(fs_error("open file", path, errno));
  auto status = write_all(fd, data, path);
  // Some file systems report a failed write only at close, so its result counts too. It is
  // reported only if the writing succeeded, which keeps the first error.
  if (::close(fd) != 0 && status) return Err(fs_error("write file", path, errno));
  return status;
}

Json bytes_json(std::string_view data) {
  Json out = Json::array();
  // Going through unsigned char gives 0 to 255; with a signed char the byte 0xFF would reach the
  // page as -1.
  for (unsigned char c : data) out.push_back(static_cast<unsigned>(c));
  return out;
}

// Whole milliseconds, with the rest of the nanoseconds cut off: 2 s and 1,999,999 ns give 2001.
std::int64_t millis(const struct timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "readonly" means that no write bit is set for owner, group or others: 0444 gives true, 0644
// false. It does not say whether this process may write. The creation time is not in struct stat,
// so birthtime is null.
Json stat_json(const struct stat& st, bool is_link) {
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", is_link},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},
              {"atime", millis(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & 0222) == 0},
              {"mode", static_cast<unsigned>(st.st_mode)},
              {"uid", static_cast<unsigned>(st.st_uid)},
              {"gid", static_cast<unsigned>(st.st_gid)},
              {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
              {"ino", static_cast<std::uint64_t>(st.st_ino)},
              {"dev", static_cast<std::uint64_t>(st.st_dev)}};
}

// A regular file's stamp: a digest of where it lives and of its size and times, which any
// change of its content (or a replacement by another file) changes. None for a file changed in
// the last kStampSettle, whose next change could keep the same times, and none for anything
// but a regular file (a link's own times say nothing of what it points to).
constexpr std::chrono::seconds kStampSettle{2};

Json file_stamp(const struct stat& st, const struct timespec& now) {
  // Null means "no stamp, read the file", so a doubtful case must end here and not in a number.
  if (!S_ISREG(st.st_mode)) return nullptr;
  auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
  };
  // The later of the two times is used because a program can set mtime back, while the system
  // moves ctime on when content or attributes change.
  std::int64_t changed = std::max(ns(st.st_mtim), ns(st.st_ctim));
  // Changed 1.5 s ago gives no stamp; exactly 2 s ago gives one. A time ahead of the clock makes
  // the difference negative, which also gives no stamp.
  if (ns(now) - changed < std::chrono::nanoseconds(kStampSettle).count()) return nullptr;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Device and inode tell a replacement from the file it replaced, even when size and modification
  // time are equal. The order of the values is part of the digest, so changing it changes each
  // stamp a page may hold.
  for (std::uint64_t v : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(ns(st.st_mtim)),
                          static_cast<std::uint64_t>(ns(st.st_ctim))})
    for (int i = 0; i < 8; ++i) {
      // The bytes are taken by shifting, lowest first, so the result does not depend on the
      // machine's byte order. The multiplication wraps at 64 bits, which unsigned arithmetic
      // defines.
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  // A number the page holds exactly (52 bits, within a double's), so it keeps no text per file.
  return h >> 12;
}

// Why the page's listings pass over an entry, or none for one they can read: a name that is not
// valid UTF-8 (the page only sees it with replacement characters, a path that names nothing), a
// link that cannot be followed (a loop, a missing target) and anything that is neither a file
// nor a folder (a FIFO, a socket, a device), which the readers refuse.
std::optional<std::string> listing_skip_reason(int dir_fd, const char* name, bool stat_ok, const struct stat& st) {
  // The name is tested first because such an entry is unusable for the page whatever it is. The
  // later tests need the file's data.
  if (!text::is_valid_utf8(name)) return "its name is not valid UTF-8";
  // When the entry could not be examined, for instance because it vanished during the listing,
  // there is nothing to say about its kind.
  if (!stat_ok) return std::nullopt;
  // For a link the second fstatat, without the no-follow flag, looks at the target relative to the
  // open folder. A link to a file or a folder is therefore no reason to skip.
  struct stat target = st;
  if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, name, &target, 0) != 0)
    return "the link cannot be followed: " + os_error_text(errno);
  if (!S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) return std::string("it is not a regular file or folder");
  return std::nullopt;
}

// The page logs only its errors, so the entries its listings pass over are logged here, each
// path once a run and at most a few lines a listing (a folder of thousands of FIFOs must not
// push the start-up lines out of the log file).
constexpr std::size_t kSkipLinesPerListing = 10;
// Bounds the memory of the set below. Once it is full, skipped entries are no longer logged for
// the rest of the run.
constexpr std::size_t kSkipPathsRemembered = 10'000;

// The set is shared by all listings, which run on background threads, so the lock covers the whole
// loop and the log lines.
void log_listing_skips(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& skipped) {
  static std::mutex mutex;
  static std::set<std::string> logged;
  std::size_t lines = 0, more = 0;
  std::lock_guard lock(mutex);
  for (const auto& [name, reason] : skipped) {
    if (logged.size() >= kSkipPathsRemembered) break;
    // The path is remembered even if it is only counted below, so an entry summed up in the "more"
    // line does not get a line of its own at the next listing.
    if (!logged.insert(folder + "/" + name).second) continue;
    // Of 25 new entries, the first 10 get a line and the other 15 are counted for the single line
    // after the loop.
    if (lines++ < kSkipLinesPerListing)
      log::warn(kLogTarget, "fs: listing skips " + log::bounded_for_log(text::sanitize_utf8(folder + "/" + name)) + ": " + reason);
    else
      ++more;
  }
  if (more > 0)
    log::warn(kLogTarget, "fs: listing skips " + std::to_string(more) + " more entries of " +
                              log::bounded_for_log(text::sanitize_utf8(folder)));
}

// The folder's entries; with `stamps`, each with its stamp (or null) as well.
Result<Json> read_dir(const std::string& path, bool stamps) {
  // The listing is sent in the order readdir gives, unsorted. Each entry is examined through the
  // open folder's descriptor, so a rename of the folder during the loop does not redirect the
  // lookups.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Err(fs_error("read directory", path, errno));
  // One clock reading serves the whole listing. It is taken before the entries are examined, so a
  // file changed during the loop looks newer than `now` and gets no stamp.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Json out = Json::array();
  std::vector<std::pair<std::string, std::string>> skipped;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Links are not followed, so a link reports isSymlink and neither of the other two kinds. When
    // the call fails, all three are false but the entry is still listed.
    bool ok = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The page gets a repaired name because JSON text must be valid UTF-8, while the lookups use
    // the bytes from the folder.
    Json entry{{"name", text::is_valid_utf8(name) ? name : text::sanitize_utf8(name)},
               {"isDirectory", ok && S_ISDIR(st.st_mode)},
               {"isFile", ok && S_ISREG(st.st_mode)},
               {"isSymlink", ok && S_ISLNK(st.st_mode)}};
    if (stamps) entry["stamp"] = ok ? file_stamp(st, now) : Json(nullptr);
    out.push_back(std::move(entry));
    // The entry is already in the answer; this only collects what to log. It has to happen before
    // closedir, as it looks up links through the folder's descriptor.
    if (auto reason = listing_skip_reason(::dirfd(dir), e->d_name, ok, st)) skipped.emplace_back(name, std::move(*reason));
  }
  ::closedir(dir);
  if (!skipped.empty()) log_listing_skips(path, skipped);
  return out;
}

// The recursive form creates missing parents and accepts a folder that already exists. The plain
// form needs the parent and fails with "File exists" when the name is taken.
Status make_dir(const std::string& path, bool recursive) {
  if (recursive) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Err(fs_error("create directory", path, ec.value()));
    return {};
  }
  if (::mkdir(path.c_str(), 0755) != 0) return Err(fs_error("create directory", path, errno));
  return {};
}

Status remove_path(const std::string& path, bool recursive) {
  struct stat st {};
  // lstat describes a link itself, so a link to a folder does not count as a folder here: it goes
  // to unlink below, and what it points to stays.
  if (::lstat(path.c_str(), &st) != 0) return Err(fs_error("remove", path, errno));
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);  // does not follow links inside
      if (ec) return Err(fs_error("remove", path, ec.value()));
      return {};
    }
    // rmdir removes only an empty folder, so without `recursive` a folder with content gives an
    // error and keeps it.
    if (::rmdir(path.c_str()) != 0) return Err(fs_error("remove", path, errno));
    return {};
  }
  if (::unlink(path.c_str()) != 0) return Err(fs_error("remove", path, errno));
  return {};
}

// Files the page opened with `open`, by resource id.
class OpenFiles {
 public:
  // Closes what the pages left open. Background work holds the same shared object, so this runs
  // only after the last such work has ended.
  ~OpenFiles() {
    for (auto& [rid, fd] : fds_) ::close(fd);
  }
  // Takes over the descriptor: from here on close() or the destructor closes it. Ids start at 1
  // and are not reused, so a closed id stays invalid and cannot reach a file opened later.
  std::uint64_t add(int fd) {
    std::lock_guard lock(mutex_);
    std::uint64_t rid = next_++;
    fds_[rid] = fd;
    return rid;
  }
  // Runs fn with the file while holding it.
  Result<Json> with(std::uint64_t rid, const std::function<Result<Json>(int)>& fn) {
    // The lock is held while fn runs. Otherwise another thread could close the descriptor in the
    // middle of a write, and the system could give its number to a different file. fn must not
    // call back into this object, as the mutex is not recursive.
    std::lock_guard lock(mutex_);
    auto it = fds_.find(rid);
    if (it == fds_.end()) return Err(std::string("resource id ") + std::to_string(rid) + " is invalid");
    return fn(it->second);
  }
  bool close(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = fds_.find(rid);
    // An unknown id, or one closed before, gives false and closes nothing, so a second close
    // cannot hit a reused descriptor.
    if (it == fds_.end()) return false;
    ::close(it->second);
    fds_.erase(it);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, int> fds_;
  std::uint64_t next_ = 1;
};

// ---------------------------------------------------------------------------------------------
// Path service: lexical rules of "/"-separated paths.

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // The size test keeps the root: "/a//" becomes "/a" and "///" becomes "/", never an empty text.
  return p;
}

// Works on the text alone: "a/./b/../c/" becomes "a/c" without a look at the disk, so ".." after a
// link is not taken from the link's target. An empty path is ".", the current folder.
std::string normalize_path(const std::string& p) {
  if (p.empty()) return ".";
  std::string out = std::filesystem::path(p).lexically_normal().string();
  out = strip_trailing_slashes(out);
  return out.empty() ? "." : out;
}

// Empty parts are passed over, and an absolute part throws away what came before it: {"a", "/b",
// "c"} gives "/b/c". If nothing remains, the result is ".".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (part[0] == '/' || out.empty()) out = part;
    else out += (out.back() == '/' ? "" : "/") + part;
  }
  return normalize_path(out);
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".". The second strip handles doubled slashes:
// "/a//b" is cut to "/a/" and then to "/a".
std::string dirname_of(const std::string& p) {
  std::string s = strip_trailing_slashes(p);
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return strip_trailing_slashes(s.substr(0, slash));
}

// "/a/b/" gives "b". The root has no last name, so it gives an empty text.
std::string basename_of(const std::string& p) {
  std::string s = strip_trailing_slashes(p);
  if (s == "/") return "";
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

// The ending comes without its dot: "a.tar.gz" gives "gz". A dot at the start is part of the name,
// so ".profile" has no ending; neither has "notes.", where nothing follows the dot.
std::string extname_of(const std::string& p) {
  std::string base = basename_of(p);
  auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot + 1);
}

// Folders a page may name by their kind.
std::optional<std::string> base_directory(const std::string& kind) {
  if (kind == "home") return paths::home();
  if (kind == "appConfig") return paths::app_config_dir();
  if (kind == "appData" || kind == "appLocalData") return paths::app_data_dir();
  if (kind == "appCache") return paths::app_cache_dir();
  if (kind == "appLog") return paths::log_dir();
  if (kind == "document") return paths::documents_dir();
  if (kind == "temp") {
    // TMPDIR set to an empty text counts as not set.
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp");
  }
  return std::nullopt;
}

// Event names are limited to ASCII letters, digits and four signs; an empty name is refused. The
// tests compare characters directly, so the process's locale has no influence.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The kernel separates the arguments with zero bytes: "app\0\0x\0" fills args with "app", "" and
// "x". Empty arguments must stay, or the later ones would move up a place.
std::optional<std::string> read_self_cmdline_arg0(std::vector<std::string>& args) {
  auto data = fs::read_file("/proc/self/cmdline");
  if (!data) return std::nullopt;
  std::size_t start = 0;
  while (start < data->size()) {
    std::size_t end = data->find('\0', start);
    // The last argument may come without its zero byte; it then ends with the data.
    if (end == std::string::npos) end = data->size();
    args.push_back(data->substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return std::nullopt;
  return args.front();
}

}  // namespace

// execv returns only when it fails; on success the new program replaces this process without
// running destructors. Whatever must be saved has to be done before this call.
void reexec_self() {
  std::vector<std::string> args;
  if (!read_self_cmdline_arg0(args)) {
    log::error(kLogTarget, "process: restart failed: the program's arguments cannot be read");
    return;
  }
  // The pointers lead into the strings of `args`, so that vector must not change between here and
  // execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  log::error(kLogTarget, "process: restart failed: " + os_error_text(errno));
}

// ---------------------------------------------------------------------------------------------

struct ServiceHost::Impl {
  // options is declared before authority, so its `home` can be read here after the move.
  explicit Impl(HostOptions o) : options(std::move(o)), authority(manifest::permission_sets(), options.home) {
    // Fills in what the caller left empty, so the handlers use the desktop, the folder source and
    // the restart function without testing them.
    if (!options.desktop) options.desktop = std::make_shared<HeadlessDesktop>();
    if (!options.config_dir) options.config_dir = [] { return paths::app_config_dir(); };
    if (!options.reexec) options.reexec = [] { reexec_self(); };
    register_all();
  }

  HostOptions options;
  Authority authority;
  std::map<std::string, Handler> handlers;  // by command key
  // Shared with the background work of open and write, which can then finish although the host is
  // gone.
  std::shared_ptr<OpenFiles> files = std::make_shared<OpenFiles>();
  std::atomic<std::uint64_t> next_listener{1};
  bool attached = false;

  // An update found by a check and kept under an id, so that download and install can come as
  // separate calls. bytes stays empty until a download is kept; updates_mutex guards it.
  struct PendingUpdate {
    updater::UpdateInfo info;
    std::optional<std::string> bytes;  // verified download
  };
  // Guards the map, next_update, updater_instance and the bytes in each entry. It is not held
  // across network work or an installation.
  std::mutex updates_mutex;
  std::map<std::uint64_t, std::shared_ptr<PendingUpdate>> updates;
  std::uint64_t next_update = 1;
  std::shared_ptr<updater::Updater> updater_instance;

  // A second registration under the same key replaces the first. handle() searches with the key of
  // the grant, so both must come from the same rule for forming keys.
  void on(const std::string& service, const std::string& command, Handler h) {
    handlers[manifest::command_key(service, command)] = std::move(h);
  }

  // Takes updates_mutex itself, so a caller must not hold it. An updater from the options wins;
  // otherwise one is built at first use. A failure to build the client is not remembered, and the
  // next call tries again.
  Result<std::shared_ptr<updater::Updater>> get_updater() {
    std::lock_guard lock(updates_mutex);
    if (options.updater) return options.updater;
    if (!updater_instance) {
      auto client = http::Client::create(http::connector_client_options());
      if (!client) return Err("updater: the HTTP client cannot be built: " + client.error());
      updater_instance = std::make_shared<updater::Updater>(updater::config_from_settings(), *client);
    }
    return updater_instance;
  }

  // Runs blocking file work off the main thread and answers from there.
  static void blocking(Ctx& c, std::function<Result<Json>()> work) {
    // The reply is copied because the Ctx is a local of handle() and is gone when the work runs.
    // For the same reason `work` must hold values and no reference to c.
    auto reply = c.call.reply;
    c.app.runtime().spawn_blocking([reply, work = std::move(work)] {
      auto result = work();
      if (result) reply->resolve(std::move(*result));
      else reply->reject(std::move(result.error()));
    });
  }

  // The checked path of argument `key`, or the refusal already answered.
  std::optional<std::string> checked_path(Ctx& c, std::string_view key, LastLink last = LastLink::Follow) {
    // An empty result means the call has been refused and answered, so the caller has only to
    // return. `last` tells the authority how to treat a link at the end of the path; most commands
    // follow it.
    auto path = c.args.text(key);
    if (!path) {
      c.fail(path.error());
      return std::nullopt;
    }
    auto allowed = authority.allow_path(c.grant, *path, last);
    if (!allowed) {
      c.fail(allowed.error());
      return std::nullopt;
    }
    return *allowed;
  }

  // The same defaults as WriteMode, stated again for calls without options. write_text_file and
  // write_file both use them.
  Result<WriteMode> write_mode(Ctx& c) {
    WriteMode mode;
    mode.append = TRY(c.option("append", false));
    mode.create = TRY(c.option("create", true));
    mode.create_new = TRY(c.option("createNew", false));
    return mode;
  }

  void register_fs() {
    // The file handlers share a shape: check the path, read the other arguments, then hand copies
    // to blocking(). The first problem found is the one answered, and no file work has started by
    // then.
    on("fs", "read_text_file", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      blocking(c, [p = *path]() -> Result<Json> { return Json(TRY(read_text(p))); });
    });
    // Many files in one call (a workspace's documents when it opens), so the page pays one
    // round trip for a batch instead of one for each file; {frontMatter: true} answers only
    // each file's front matter, all that listing documents needs.
    on("fs", "read_text_files", [this](Ctx& c) {
      // Absent and null both mean false; a value such as "yes" is refused and not taken as true.
      const Json* front = c.find("frontMatter");
      if (front && !front->is_boolean())
        return c.fail(c.args.invalid("frontMatter", "invalid type: " + describe_json_value(*front) + ", expected a boolean"));
      const Json* paths = c.find("paths");
      if (!paths) return c.fail(c.args.missing("paths"));
      if (!paths->is_array())
        return c.fail(c.args.invalid("paths", "invalid type: " + describe_json_value(*paths) + ", expected a sequence"));
      std::vector<std::string> list;
      list.reserve(paths->size());
      for (const auto& p : *paths) {
        if (!p.is_string())
          return c.fail(c.args.invalid("paths", "invalid type: " + describe_json_value(p) + ", expected a string"));
        list.push_back(p.get<std::string>());
      }
      // The paths go over unchecked, and each is checked where it is read. That is why this
      // handler does not call checked_path, and why one refused path does not fail the batch.
      std::make_shared<BulkTextRead>(authority, c.grant, std::move(list), front && front->get<bool>(), c.call.reply)
          ->start(c.app.runtime());
    });
    // Bytes come back as an array of numbers; with {encoding: "base64"} as one base64 text,
    // which a page decodes many times faster than a long array (PDFs of several megabytes).
    on("fs", "read_file", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      auto encoding = c.args.optional_text("encoding");
      if (!encoding) return c.fail(encoding.error());
      // Only an absent encoding gives the array of numbers. A name other than "base64" is refused,
      // so a page never gets a form it did not ask for.
      const bool base64 = *encoding && **encoding == "base64";
      if (*encoding && !base64) return c.fail("unsupported encoding: " + **encoding);
      blocking(c, [p = *path, base64]() -> Result<Json> {
        auto data = TRY(read_whole(p));
        return base64 ? Json(crypto::base64_encode(data)) : bytes_json(data);
      });
    });
    // Builds the handler for both writing commands. They differ only in reading `contents`:
    // write_text_file takes text alone, write_file text or an array of bytes.
    auto writer = [this](bool text_contents) {
      return [this, text_contents](Ctx& c) {
        auto path = checked_path(c, "path");
        if (!path) return;
        auto contents = text_contents ? c.args.text("contents") : c.bytes("contents");
        if (!contents) return c.fail(contents.error());
        auto mode = write_mode(c);
        if (!mode) return c.fail(mode.error());
        blocking(c, [p = *path, data = std::move(*contents), m = *mode]() -> Result<Json> {
          TRY_STATUS(write_whole(p, data, m));
          return Json();
        });
      };
    };
    on("fs", "write_text_file", writer(true));
    on("fs", "write_file", writer(false));
    // A whole file, text or bytes, replaced atomically and durably (the workspace's writes).
    on("fs", "write_atomic", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      auto contents = c.bytes("contents");
      if (!contents) return c.fail(contents.error());
      blocking(c, [p = *path, data = std::move(*contents)]() -> Result<Json> {
        TRY_STATUS(fs::write_file_atomic(p, data));
        return Json();
      });
    });
    on("fs", "open", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      auto read = c.option("read", false), write = c.option("write", false), append = c.option("append", false),
           truncate = c.option("truncate", false), create = c.option("create", false),
           create_new = c.option("createNew", false);
      // The six options are read first and the first bad one is answered here, so all can be
      // opened without further tests below.
      for (auto* r : {&read, &write, &append, &truncate, &create, &create_new})
        if (!*r) return c.fail(r->error());
      // append alone is enough to open for writing. {read, append} gives O_RDWR | O_APPEND, and
      // with none of read, write and append the file opens for reading.
      bool writes = *write || *append;
      int flags = O_CLOEXEC | (writes ? (*read ? O_RDWR : O_WRONLY) : O_RDONLY);
      if (*append) flags |= O_APPEND;
      if (*truncate) flags |= O_TRUNC;
      if (*create_new) flags |= O_CREAT | O_EXCL;
      else if (*create) flags |= O_CREAT;
      // The descriptor goes into `files` and the page gets only its id. The file stays open until
      // the page closes that id with the resources service or the table goes away.
      blocking(c, [p = *path, flags, files = files]() -> Result<Json> {
        int fd = ::open(p.c_str(), flags, 0644);
        if (fd < 0) return Err(fs_error("open file", p, errno));
        return Json(files->add(fd));
      });
    });
    on("fs", "write", [this](Ctx& c) {
      auto rid = c.rid();
      if (!rid) return c.fail(rid.error());
      auto data = c.bytes("data");
      if (!data) return c.fail(data.error());
      blocking(c, [rid = *rid, d = std::move(*data), files = files]() -> Result<Json> {
        // No path is checked again: the check was made at open, and the id stands for that file.
        return files->with(rid, [&](int fd) -> Result<Json> {
          TRY_STATUS(write_all(fd, d, "resource " + std::to_string(rid)));
          // write_all has either written everything or failed, so the answer is the full length
          // and never a part of it.
          return Json(d.size());
        });
      });
    });
    on("fs", "exists", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      blocking(c, [p = *path]() -> Result<Json> {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return Json(true);
        // Only "no such name" and "a parent is not a folder" mean that it does not exist. Another
        // failure, such as a folder that may not be searched, is an error, because the answer is
        // not known.
        if (errno == ENOENT || errno == ENOTDIR) return Json(false);
        return Err(fs_error("check", p, errno));
      });
    });
    on("fs", "stat", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      blocking(c, [p = *path]() -> Result<Json> {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return Err(fs_error("get information on", p, errno));
        // stat follows links, so what it describes is never a link itself.
        return stat_json(st, false);
      });
    });
    // The path with every link resolved (a missing tail taken as written): the storage layer
    // checks with it that a deletion or a rename stays inside the workspace's real folder.
    on("fs", "real_path", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      // Answered at once without file work of its own: checked_path has already resolved the path,
      // and its result is the answer.
      c.ok(Json(*path));
    });
    on("fs", "read_dir", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      auto stamps = c.option("stamps", false);
      if (!stamps) return c.fail(stamps.error());
      blocking(c, [p = *path, s = *stamps]() { return read_dir(p, s); });
    });
    on("fs", "mkdir", [this](Ctx& c) {
      auto path = checked_path(c, "path");
      if (!path) return;
      auto recursive = c.option("recursive", false);
      if (!recursive) return c.fail(recursive.error());
      blocking(c, [p = *path, r = *recursive]() -> Result<Json> {
        TRY_STATUS(make_dir(p, r));
        return Json();
      });
    });
    on("fs", "remove", [this](Ctx& c) {
      // Keep leaves a link at the end of the path unresolved, so removing it removes the link and
      // not the file or folder it leads to.
      auto path = checked_path(c, "path", LastLink::Keep);
      if (!path) return;
      auto recursive = c.option("recursive", false);
      if (!recursive) return c.fail(recursive.error());
      blocking(c, [p = *path, r = *recursive]() -> Result<Json> {
        TRY_STATUS(remove_path(p, r));
        return Json();
      });
    });
    on("fs", "rename", [this](Ctx& c) {
      // Both ends keep a final link for the same reason as remove: the rename moves or replaces
      // the name itself.
      auto from = checked_path(c, "oldPath", LastLink::Keep);
      if (!from) return;
      auto to = checked_path(c, "newPath", LastLink::Keep);
      if (!to) return;
      blocking(c, [f = *from, t = *to]() -> Result<Json> {
        // rename replaces an existing file of the new name in one step. The call does not copy
        // between file systems; there it fails.
        if (::rename(f.c_str(), t.c_str()) != 0) return Err(fs_error("rename", f, errno));
        // The new name must survive a power cut like an atomic write's.
        TRY_STATUS(fs::sync_folder(dirname_of(t)));
        // A move between folders changes two of them, so the old one is written out as well. An
        // error from either sync is answered although the rename has already happened.
        if (dirname_of(f) != dirname_of(t)) TRY_STATUS(fs::sync_folder(dirname_of(f)));
        return Json();
      });
    });
    // Copies a file without its bytes crossing to the page, and answers the size and SHA-256 of
    // what was copied (with that of its first `headBytes` bytes when asked), so the page can name
    // and check a large file it never reads. The target must not exist yet.
    on("fs", "copy_file", [this](Ctx& c) {
      auto from = checked_path(c, "fromPath");
      if (!from) return;
      auto to = checked_path(c, "toPath", LastLink::Keep);
      if (!to) return;
      std::size_t head = 0;
      if (const Json* h = c.find("headBytes")) {
        if (!h->is_number_integer() || h->get<std::int64_t>() < 0)
          return c.fail(c.args.invalid("headBytes", "invalid value: " + describe_json_value(*h) + ", expected a size"));
        head = static_cast<std::size_t>(h->get<std::int64_t>());
      }
      blocking(c, [f = *from, t = *to, head]() -> Result<Json> {
        // The digests below are taken from the bytes in memory that are also written, so they
        // describe the copy even if the source changes meanwhile. The whole file is held in memory
        // for this.
        auto data = TRY(read_whole(f));
        // Whole and on the disk, or not there at all; an existing file is never replaced.
        TRY_STATUS(fs::write_file_atomic(t, data, 0644, fs::Existing::Refuse));
        Json out{{"size", static_cast<std::uint64_t>(data.size())}, {"sha256", crypto::sha256_hex(data)}};
        // substr stops at the end of the data, so a `headBytes` beyond the file's size gives the
        // digest of the whole file. Zero or an absent value leaves the field out.
        if (head > 0) out["headSha256"] = crypto::sha256_hex(std::string_view(data).substr(0, head));
        return out;
      });
    });
    on("resources", "close", [this](Ctx& c) {
      auto rid = c.rid();
      if (!rid) return c.fail(rid.error());
      // The id is valid only once: closing it a second time is answered with an error.
      if (!files->close(*rid)) return c.fail("resource id " + std::to_string(*rid) + " is invalid");
      c.ok(Json());
    });
  }

  // These commands work on text and touch no file, so they answer directly, without a scope check
  // or a background thread.
  void register_path() {
    auto one = [](std::function<Json(const std::string&)> fn) {
      return [fn](Ctx& c) {
        auto p = c.args.text("path");
        if (!p) return c.fail(p.error());
        c.ok(fn(*p));
      };
    };
    on("path", "normalize", one([](const std::string& p) { return Json(normalize_path(p)); }));
    on("path", "dirname", one([](const std::string& p) { return Json(dirname_of(p)); }));
    on("path", "extname", one([](const std::string& p) { return Json(extname_of(p)); }));
    on("path", "is_absolute", one([](const std::string& p) { return Json(!p.empty() && p[0] == '/'); }));
    on("path", "basename", [](Ctx& c) {
      auto p = c.args.text("path");
      if (!p) return c.fail(p.error());
      auto ext = c.args.optional_text("ext");
      if (!ext) return c.fail(ext.error());
      std::string base = basename_of(*p);
      // "a.md" with ".md" gives "a". A name equal to the ending keeps it, so ".md" with ".md"
      // stays ".md" and does not become empty.
      if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext))
        base.resize(base.size() - (*ext)->size());
      c.ok(base);
    });
    on("path", "join", [](Ctx& c) {
      auto parts = c.text_list("paths");
      if (!parts) return c.fail(parts.error());
      c.ok(join_paths(*parts));
    });
    on("path", "resolve", [](Ctx& c) {
      auto parts = c.text_list("paths");
      if (!parts) return c.fail(parts.error());
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      // The current folder goes first, so relative parts hang from it and an absolute one replaces
      // it by join_paths' rule. If the current folder cannot be found, "/" takes its place.
      std::vector<std::string> all{ec ? std::string("/") : cwd.string()};
      all.insert(all.end(), parts->begin(), parts->end());
      c.ok(join_paths(all));
    });
    on("path", "resolve_directory", [](Ctx& c) {
      auto kind = c.args.text("directory");
      if (!kind) return c.fail(kind.error());
      auto rest = c.args.optional_text("path");
      if (!rest) return c.fail(rest.error());
      auto base = base_directory(*kind);
      if (!base) return c.fail("unknown path: the folder `" + *kind + "` is not available");
      // The rest is joined by the same rule, so an absolute `path` replaces the folder.
      c.ok(*rest && !(*rest)->empty() ? join_paths({*base, **rest}) : *base);
    });
  }

  void register_event() {
    // Builds emit and emit_to, which differ only in reading a target and in the call on the app. A
    // missing payload is delivered as null.
    auto emitter = [](bool targeted) {
      return [targeted](Ctx& c) {
        std::string target;
        if (targeted) {
          auto t = c.args.text("target");
          if (!t) return c.fail(t.error());
          target = *t;
        }
        auto event = c.args.text("event");
        if (!event) return c.fail(event.error());
        if (!valid_event_name(*event))
          return c.fail("invalid event name `" + *event +
                        "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
        const Json* payload = c.find("payload");
        Json value = payload ? *payload : Json();
        if (targeted) c.app.emit_to(target, *event, value);
        else c.app.emit(*event, value);
        c.ok(Json());
      };
    };
    on("event", "emit", emitter(false));
    on("event", "emit_to", emitter(true));
    // Listeners live in the page's own script; the shell delivers every event to every page.
    on("event", "listen", [this](Ctx& c) {
      auto event = c.args.text("event");
      if (!event) return c.fail(event.error());
      if (!valid_event_name(*event))
        return c.fail("invalid event name `" + *event + "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
      // The id only has to be different for each listener. The shell keeps no list of them, which
      // is why unlisten has nothing to undo.
      c.ok(next_listener++);
    });
    on("event", "unlisten", [](Ctx& c) { c.ok(Json()); });
  }

  void register_log() {
    on("log", "log", [](Ctx& c) {
      const Json* level = c.find("level");
      if (!level) return c.fail(c.args.missing("level"));
      // The range is tested before the number is cast to the log's level type further down, where
      // 0 or 6 would match none of the accepted levels.
      if (!level->is_number_integer() || level->get<std::int64_t>() < 1 || level->get<std::int64_t>() > 5)
        return c.fail(c.args.invalid("level", "invalid value: " + describe_json_value(*level) +
                                                  ", expected a level from 1 to 5"));
      auto message = c.args.text("message");
      if (!message) return c.fail(message.error());
      auto location = c.args.optional_text("location");
      if (!location) return c.fail(location.error());
      std::vector<log::Field> fields;
      if (const Json* kv = c.find("keyValues")) {
        if (!kv->is_object())
          return c.fail(c.args.invalid("keyValues", "invalid type: " + describe_json_value(*kv) + ", expected a map"));
        for (const auto& [k, v] : kv->items()) {
          // Null values are left out. Text goes in as it is and anything else as its JSON: {"n":
          // 3, "s": "x"} gives the fields 3 and x.
          if (v.is_null()) continue;
          fields.push_back({k, v.is_string() ? v.get<std::string>() : v.dump()});
        }
      }
      // A location such as "app.ts" gives the target "webview:app.ts", which keeps page lines
      // apart from the shell's own.
      std::string target = *location && !(*location)->empty() ? "webview:" + **location : "webview";
      log::write(static_cast<log::Level>(level->get<std::int64_t>()), target, *message, std::move(fields));
      c.ok(Json());
    });
  }

  void register_desktop() {
    on("clipboard-manager", "read_text", [this](Ctx& c) {
      // The desktop may answer after the handler has returned, so the callback holds the reply and
      // not the Ctx. Text that is absent is answered with null, which differs from an error.
      auto reply = c.call.reply;
      options.desktop->read_clipboard_text([reply](Result<std::optional<std::string>> text) {
        if (!text) return reply->reject(text.error());
        reply->resolve(*text ? Json(**text) : Json());
      });
    });
    on("clipboard-manager", "write_text", [this](Ctx& c) {
      auto text = c.args.text("text");
      if (!text) return c.fail(text.error());
      auto status = options.desktop->write_clipboard_text(*text);
      if (!status) return c.fail(status.error());
      c.ok(Json());
    });
    on("opener", "open_url", [this](Ctx& c) {
      auto url = c.args.text("url");
      if (!url) return c.fail(url.error());
      // The grant covers the command; the address is checked separately here, before the desktop
      // sees it.
      if (!authority.allow_url("opener", *url)) return c.fail("Not allowed to open url " + *url);
      auto status = options.desktop->open_uri(*url);
      if (!status) return c.fail(status.error());
      c.ok(Json());
    });
    on("opener", "reveal_item_in_dir", [this](Ctx& c) {
      // Takes a list under "paths" or a single one under "path". One path that cannot be resolved
      // refuses the call before anything is shown.
      auto paths = c.text_list(c.find("paths") ? "paths" : "path");
      if (!paths) return c.fail(paths.error());
      std::vector<std::string> absolute;
      for (const auto& p : *paths) {
        auto canonical = canonical_path(p);
        if (!canonical) return c.fail(canonical.error());
        absolute.push_back(*canonical);
      }
      auto reply = c.call.reply;
      options.desktop->reveal(absolute, [reply](Status status) {
        if (!status) return reply->reject(status.error());
        reply->resolve(Json());
      });
    });
    on("dialog", "message", [this](Ctx& c) {
      const Json& a = c.call.args;
      auto message = c.args.text("message");
      if (!message) return c.fail(message.error());
      MessageDialogRequest request;
      request.message = *message;
      // Here a value of the wrong type is treated as absent: a title of 5 shows the application's
      // name. Only `message` is required.
      auto text_of = [&](const char* key) -> std::optional<std::string> {
        const Json* v = c.find(key);
        return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
      };
      request.title = text_of("title").value_or(kAppName);
      request.kind = text_of("kind").value_or("info");
      request.ok_label = text_of("okLabel");
      request.cancel_label = text_of("cancelLabel");
      (void)a;
      auto reply = c.call.reply;
      options.desktop->message_dialog(request, [reply](Result<bool> answer) {
        if (answer) reply->resolve(*answer);
        else reply->reject(answer.error());
      });
    });
    auto file_dialog = [this](bool save) {
      return [this, save](Ctx& c) {
        const Json* opts = c.find("options");
        // The settings may sit in `options` or directly in the arguments. The reference points
        // into the call, so everything needed later is copied into the request before the dialog
        // opens.
        const Json& o = opts && opts->is_object() ? *opts : c.call.args;
        FileDialogRequest request;
        request.save = save;
        auto text_of = [&](const char* key) -> std::optional<std::string> {
          auto it = o.find(key);
          return it != o.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
        };
        auto flag = [&](const char* key) {
          auto it = o.find(key);
          return it != o.end() && it->is_boolean() && it->get<bool>();
        };
        request.title = text_of("title").value_or("");
        request.default_path = text_of("defaultPath");
        // A save dialog ignores `directory` and `multiple`, so its answer is a single path or
        // null.
        request.directory = !save && flag("directory");
        request.multiple = !save && flag("multiple");
        if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
          for (const auto& filter : *f) {
            // A malformed filter or ending is passed over and does not fail the call.
            if (!filter.is_object()) continue;
            FileFilter ff;
            if (auto n = filter.find("name"); n != filter.end() && n->is_string()) ff.name = n->get<std::string>();
            if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
              for (const auto& ext : *e)
                if (ext.is_string()) ff.extensions.push_back(ext.get<std::string>());
            request.filters.push_back(std::move(ff));
          }
        }
        auto reply = c.call.reply;
        bool multiple = request.multiple;
        options.desktop->file_dialog(request, [reply, multiple](Result<std::optional<std::vector<std::string>>> r) {
          if (!r) return reply->reject(r.error());
          // A cancelled dialog and an empty choice are both answered with null. With `multiple`,
          // one chosen file still comes as a list of one; otherwise the path comes as plain text.
          if (!*r || (*r)->empty()) return reply->resolve(Json());
          if (multiple) return reply->resolve(Json(**r));
          reply->resolve((*r)->front());
        });
      };
    };
    on("dialog", "open", file_dialog(false));
    on("dialog", "save", file_dialog(true));
  }

  void register_window() {
    on("window", "is_visible", [](Ctx& c) {
      auto label = c.label();
      if (!label) return c.fail(label.error());
      // Tested first, so a window that does not exist gives an error and not "not visible".
      if (!c.app.windows().exists(*label)) return c.fail("window not found");
      c.ok(c.app.windows().is_visible(*label));
    });
    on("window", "hide", [](Ctx& c) {
      auto label = c.label();
      if (!label) return c.fail(label.error());
      auto status = c.app.windows().hide(*label);
      if (!status) return c.fail(status.error());
      c.ok(Json());
    });
    on("window", "get_all_windows", [](Ctx& c) {
      Json labels = Json::array();
      // Names only these two windows, in this order, and only if they exist at the moment.
      for (const char* l : {"main", "capture"})
        if (c.app.windows().exists(l)) labels.push_back(l);
      c.ok(labels);
    });
    on("window-state", "filename", [](Ctx& c) { c.ok(kWindowStateFile); });
    on("window-state", "save_window_state", [this](Ctx& c) {
      // Saves the one window whose state is kept, whichever window makes the call.
      auto status = save_state(kWindowStateLabel);
      if (!status) return c.fail(status.error());
      c.ok(Json());
    });
    on("window-state", "restore_state", [this](Ctx& c) {
      auto label = c.args.text("label");
      if (!label) return c.fail(label.error());
      auto status = restore_state(*label);
      if (!status) return c.fail(status.error());
      c.ok(Json());
    });
  }

  void register_process() {
    on("process", "restart", [this](Ctx& c) {
      // Answered before the quit is asked for, while there is still a page to receive it.
      c.ok(Json());
      // The new start comes after the Exit run event, once every earlier exit hook has run.
      auto reexec = options.reexec;
      c.app.on_exit([reexec] { reexec(); });
      options.desktop->quit();
    });
    on("process", "exit", [this](Ctx& c) {
      c.ok(Json());
      options.desktop->quit();
    });
    on("deep-link", "get_current", [](Ctx& c) {
      auto urls = deep_link::launch_urls();
      c.ok(urls.empty() ? Json() : Json(urls));
    });
    on("app", "name", [](Ctx& c) { c.ok(kAppName); });
    on("app", "version", [](Ctx& c) { c.ok(kAppVersion); });
    on("app", "identifier", [](Ctx& c) { c.ok(paths::kIdentifier); });
  }

  std::shared_ptr<PendingUpdate> pending_update(std::uint64_t rid) {
    std::lock_guard lock(updates_mutex);
    auto it = updates.find(rid);
    // The caller gets a shared reference, so the entry can be used after the lock is released.
    return it == updates.end() ? nullptr : it->second;
  }

  void register_updater() {
    on("updater", "check", [this](Ctx& c) {
      auto reply = c.call.reply;
      // The check waits for the network, so it runs on a background task. The task uses `this`, so
      // the host must live until it ends.
      c.app.runtime().spawn([this, reply] {
        auto up = get_updater();
        if (!up) return reply->reject(up.error());
        auto found = (*up)->check();
        if (!found) return reply->reject(found.error());
        // Null tells the page that there is no update; no id is given out in that case.
        if (!*found) return reply->resolve(Json());
        auto pending = std::make_shared<PendingUpdate>(PendingUpdate{**found, std::nullopt});
        std::uint64_t rid;
        {
          // The lock covers only the new entry. The page gets the id afterwards, so download and
          // install find the entry when they come.
          std::lock_guard lock(updates_mutex);
          rid = next_update++;
          updates[rid] = pending;
        }
        const auto& info = pending->info;
        reply->resolve(Json{{"rid", rid},
                            {"currentVersion", info.current_version},
                            {"version", info.version},
                            {"date", info.date.empty() ? Json() : Json(info.date)},
                            {"body", info.notes.empty() ? Json() : Json(info.notes)}});
      });
    });
    auto downloader = [this](bool then_install) {
      return [this, then_install](Ctx& c) {
        auto rid = c.rid();
        if (!rid) return c.fail(rid.error());
        auto pending = pending_update(*rid);
        if (!pending) return c.fail("resource id " + std::to_string(*rid) + " is invalid");
        std::shared_ptr<Channel> channel;
        // Without `onEvent` the progress functions stay empty and the download runs without
        // reports.
        if (c.find("onEvent")) {
          auto ch = c.args.channel("onEvent");
          if (!ch) return c.fail(ch.error());
          channel = *ch;
        }
        auto reply = c.call.reply;
        c.app.runtime().spawn([this, reply, pending, channel, then_install] {
          auto up = get_updater();
          if (!up) return reply->reject(up.error());
          updater::Progress progress;
          if (channel) {
            // The length is null when it is not known beforehand. Each chunk then reports its own
            // size, so the page adds them up itself.
            progress.started = [channel](std::optional<std::uint64_t> length) {
              channel->send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
            };
            progress.chunk = [channel](std::size_t n) {
              channel->send(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
            };
            progress.finished = [channel] { channel->send(Json{{"event", "Finished"}}); };
          }
          auto bytes = (*up)->download(pending->info, progress);
          if (!bytes) return reply->reject(bytes.error());
          // download_and_install uses the bytes directly and does not keep them. download stores
          // them in the entry under the lock, for a later install with the same id.
          if (then_install) {
            auto installed = (*up)->install(pending->info, *bytes);
            if (!installed) return reply->reject(installed.error());
          } else {
            std::lock_guard lock(updates_mutex);
            pending->bytes = std::move(*bytes);
          }
          reply->resolve(Json());
        });
      };
    };
    on("updater", "download", downloader(false));
    on("updater", "download_and_install", downloader(true));
    on("updater", "install", [this](Ctx& c) {
      auto rid = c.rid();
      if (!rid) return c.fail(rid.error());
      auto pending = pending_update(*rid);
      if (!pending) return c.fail("resource id " + std::to_string(*rid) + " is invalid");
      auto reply = c.call.reply;
      c.app.runtime().spawn([this, reply, pending] {
        std::optional<std::string> bytes;
        {
          std::lock_guard lock(updates_mutex);
          // Copied under the lock, so the installation can take its time without holding up other
          // update calls. The bytes stay in the entry, and a failed installation can be tried
          // again.
          bytes = pending->bytes;
        }
        // An install before a finished download is refused here; the id alone does not prove that
        // there is something to install.
        if (!bytes) return reply->reject(std::string("the update has not been downloaded"));
        auto up = get_updater();
        if (!up) return reply->reject(up.error());
        auto installed = (*up)->install(pending->info, *bytes);
        if (!installed) return reply->reject(installed.error());
        reply->resolve(Json());
      });
    });
  }

  void register_all() {
    register_fs();
    register_path();
    register_event();
    register_log();
    register_desktop();
    register_window();
    register_process();
    register_updater();
  }

  // Window state -------------------------------------------------------------------------------

  std::optional<std::string> state_file() {
    // No folder gives no path. Saving treats that as an error, restoring as nothing to restore.
    auto dir = options.config_dir();
    if (!dir) return std::nullopt;
    return paths::join(*dir, kWindowStateFile);
  }

  Status save_state(const std::string& label) {
    // Other windows are accepted and ignored, so callers may pass any label without asking first.
    if (label != kWindowStateLabel) return {};
    auto file = state_file();
    if (!file) return Err(std::string("window state: no configuration folder"));
    auto g = options.desktop->window_geometry(label);
    // Without a geometry, as on the headless desktop, the file stays as it is and the call
    // succeeds.
    if (!g) return {};
    Json state = Json::object();
    // The saved object is read first so that its other entries survive; only this window's entry
    // is replaced. A file that is missing or holds no JSON object starts a new one.
    if (auto existing = fs::read_file(*file))
      if (auto parsed = parse_json(*existing); parsed && parsed->is_object()) state = *parsed;
    state[label] = Json{{"x", g->x},           {"y", g->y},
                        {"width", g->width},   {"height", g->height},
                        {"maximized", g->maximized}, {"fullscreen", g->fullscreen}};
    auto dir = options.config_dir();
    TRY_STATUS(fs::create_directories(*dir));
    return fs::write_file_atomic(*file, state.dump(2) + "\n");
  }

  // Missing or unusable saved data is not an error: the window keeps the place it has. Only the
  // desktop's own failure to apply a geometry is reported.
  Status restore_state(const std::string& label) {
    if (label != kWindowStateLabel) return {};
    auto file = state_file();
    if (!file) return {};
    auto data = fs::read_file(*file);
    if (!data) return {};  // nothing saved yet
    auto parsed = parse_json(*data);
    if (!parsed || !parsed->is_object()) return {};
    auto it = parsed->find(label);
    if (it == parsed->end() || !it->is_object()) return {};
    WindowGeometry g;
    auto num = [&](const char* key, int& out) {
      auto v = it->find(key);
      if (v == it->end() || !v->is_number_integer()) return false;
      out = v->get<int>();
      return true;
    };
    // All four numbers are needed, since a half-known place is of no use. x and y may be negative,
    // as with a screen to the left of the main one, but the size must be above zero.
    if (!num("x", g.x) || !num("y", g.y) || !num("width", g.width) || !num("height", g.height)) return {};
    if (g.width <= 0 || g.height <= 0) return {};
    auto flag = [&](const char* key) {
      auto v = it->find(key);
      return v != it->end() && v->is_boolean() && v->get<bool>();
    };
    g.maximized = flag("maximized");
    g.fullscreen = flag("fullscreen");
    return options.desktop->set_window_geometry(label, g);
  }
};

ServiceHost::ServiceHost(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here and not in the header, because destroying the unique_ptr needs the complete Impl.
ServiceHost::~ServiceHost() = default;

// False means the command has no bytes form and nothing was answered. True means `done` has been
// called or will be, also when the call was refused.
bool ServiceHost::handle_bytes(App& app, BytesCall call) {
  // The bytes forms of three file-system commands: the same grants, scopes and file work as
  // their JSON calls, so a page gets the same answer whichever way it sends the bytes.
  enum class Work { Read, Write, WriteAtomic, SyncBody };
  static const std::map<std::string, Work, std::less<>> kCommands = {{"read_file", Work::Read},
                                                                      {"write_file", Work::Write},
                                                                      {"write_atomic", Work::WriteAtomic},
                                                                      {"write_sync_body", Work::SyncBody}};
  auto command = kCommands.find(call.command);
  if (command == kCommands.end()) return false;
  auto done = std::move(call.done);
  // A body from the sync service lands as an atomic write of the page's bytes would: it needs
  // the same grant and scope.
  const std::string_view granted = command->second == Work::SyncBody ? "write_atomic" : call.command;
  auto grant = impl_->authority.check("fs", granted, call.window, call.origin);
  if (!grant) {
    done(Err(grant.error()));
    return true;
  }
  auto path = impl_->authority.allow_path(*grant, call.path);
  if (!path) {
    done(Err(path.error()));
    return true;
  }
  // write_sync_body returns nothing, so the comma gives the `true`. It checks its own parameters
  // and answers through `done`.
  if (command->second == Work::SyncBody) return write_sync_body(app, *path, call.params, std::move(done)), true;
  // The closure may be copied on its way to the thread; behind a shared pointer the bytes are not
  // copied with it.
  auto body = std::make_shared<std::string>(std::move(call.body));
  app.runtime().spawn_blocking([work = command->second, p = *path, body, done = std::move(done)] {
    // A write answers with an empty text, and a read replaces it with the file's bytes.
    Result<std::string> result = std::string();
    switch (work) {
      case Work::Read: result = read_whole(p); break;
      case Work::Write:
        if (auto s = write_whole(p, *body, WriteMode{}); !s) result = Err(s.error());
        break;
      case Work::WriteAtomic:
        if (auto s = fs::write_file_atomic(p, *body); !s) result = Err(s.error());
        break;
      // Handled before the task starts; the case only completes the switch.
      case Work::SyncBody: break;
    }
    // The memory is given back before the answer, since a body can be large and the closure may
    // live on for a while.
    body->clear();
    body->shrink_to_fit();
    done(std::move(result));
  });
  return true;
}

void ServiceHost::write_sync_body(App& app, const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& params,
                                  std::function<void(Result<std::string>)> done) {
  const std::string command = "write_sync_body";
  // The first of several parameters with the same name counts.
  auto param = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [key, value] : params)
      if (key == name) return value;
    return std::nullopt;
  };
  // Answers the call, so each use returns at once. `done` must still be whole here, which is why
  // it is moved only into the task below.
  auto invalid = [&](std::string_view key, std::string_view why) {
    done(Err("invalid args `" + std::string(key) + "` for command `" + command + "`: " + std::string(why)));
  };
  // Only these go into the service's address, and only as query values.
  auto workspace = param("workspace_id");
  if (!workspace || workspace->empty()) return invalid("workspace_id", "command write_sync_body missing required key workspace_id");
  // At most 200 bytes and no control characters. Comparing as unsigned char lets the bytes of
  // non-ASCII letters pass; signed ones would be negative and fail the test.
  if (workspace->size() > 200 ||
      std::any_of(workspace->begin(), workspace->end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return invalid("workspace_id", "not a workspace id");
  auto hash = param("body_hash");
  if (!hash || hash->empty()) return invalid("body_hash", "command write_sync_body missing required key body_hash");
  // The text is compared with the computed digest character by character, so one spelling is
  // demanded before anything is downloaded.
  if (hash->size() != 64 || !std::all_of(hash->begin(), hash->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    return invalid("body_hash", "not a SHA-256 hash in lower-case hexadecimal");
  // The size the change declared bounds the download (a service that sends more is cut off);
  // without one, the ceiling does.
  std::uint64_t limit = kSyncBodyCeiling;
  // An absent, empty or "0" size counts as not declared and leaves the ceiling as the limit.
  if (auto declared = param("body_size"); declared && !declared->empty() && *declared != "0") {
    // Twelve digits give at most 999,999,999,999, which fits in 64 bits, so std::stoull below
    // cannot overflow. Signs, spaces and forms such as "1e6" are refused.
    if (declared->size() > 12 || !std::all_of(declared->begin(), declared->end(), [](char c) { return c >= '0' && c <= '9'; }))
      return invalid("body_size", "not a size in bytes");
    limit = std::stoull(*declared);
    if (limit > kSyncBodyCeiling)
      return done(Err("the body is larger than " + std::to_string(kSyncBodyCeiling) + " bytes, which sync does not download"));
  }
  if (!impl_->options.sync_body) return done(Err(std::string("bodies cannot be downloaded here")));
  std::string relative = param("relative_path").value_or("");
  // The task takes copies of the two functions and of each text, so it does not need the host. It
  // holds the app by reference, so the app must live until the task ends.
  app.runtime().spawn_blocking([&app, fetch = impl_->options.sync_body, registration = impl_->options.register_self_write,
                                path, relative, limit, workspace = *workspace, hash = *hash, done = std::move(done)] {
    // The body goes to the temporary file as it arrives, hashed on the way, so it never has to
    // fit in memory; the file takes its name only once the hash is checked. The writer (and a
    // temporary file it leaves) is gone before the answer.
    auto land = [&]() -> Result<std::string> {
      auto writer = fs::AtomicStreamWriter::create(path);
      if (!writer) return Err(writer.error());
      crypto::Sha256Stream digest;
      bool too_long = false;
      std::string write_error;
      // Each piece passes through this function; returning false stops the transfer. The reason is
      // kept outside, because a fetch that was stopped cannot name it.
      Status fetched = fetch(app, workspace, hash, [&](std::string_view piece) {
        // Tested before the piece is written, so the file never exceeds the limit: with a limit of
        // 100 and 90 written, a piece of 10 passes and one of 11 stops the transfer.
        if (writer->size() + piece.size() > limit) {
          too_long = true;
          return false;
        }
        if (auto s = writer->append(piece); !s) {
          write_error = s.error();
          return false;
        }
        // Only bytes that were written are hashed, so the digest describes the temporary file.
        digest.update(piece);
        return true;
      });
      // The reasons noted above come before the fetch's own error, which after a stop would only
      // say that it was stopped.
      if (too_long) return Err("the service sent more than the " + std::to_string(limit) + " bytes of the body");
      if (!write_error.empty()) return Err(write_error);
      if (!fetched) return Err(fetched.error());
      // Also catches a body that is shorter than declared, as only the upper limit was tested so
      // far. Returning here leaves out commit, so an existing file of that name is untouched.
      if (digest.finish_hex() != hash) return Err(std::string(kSyncBodyMismatch) + ": " + hash);
      // Registered again now: the page registered the write before a download that may have
      // taken longer than a registration lasts.
      if (registration && !relative.empty()) registration(relative, hash);
      const std::uint64_t size = writer->size();
      if (auto s = writer->commit(); !s) return Err(s.error());
      return std::to_string(size);
    };
    done(land());
  });
}

// False means that no one has answered and the reply is still unused: the service is unknown, or
// the call was granted but has no handler, as for "menu" or "tray".
bool ServiceHost::handle(App& app, PluginCall call) {
  // A service the shell does not have is not found; every call of one it has is checked first.
  static const std::set<std::string, std::less<>> kServices = {
      "app",    "event",   "image",  "menu",   "path",   "resources", "tray",    "webview",          "window",
      "clipboard-manager", "deep-link", "dialog", "fs", "global-shortcut", "log", "opener", "process", "updater",
      "window-state"};
  if (!kServices.contains(call.service)) return false;
  // The check comes before the search for a handler, so a call without a grant is refused whether
  // or not the command exists.
  auto grant = impl_->authority.check(call.service, call.command, call.window, call.origin);
  if (!grant) {
    call.reply->reject(grant.error());
    return true;
  }
  auto it = impl_->handlers.find(grant->key);
  if (it == impl_->handlers.end()) return false;
  // Takes over the call and the grant, so only ctx may be used from here on. It ends with this
  // function, while answers may still be on their way.
  Ctx ctx(app, std::move(call), std::move(*grant));
  // Turns an exception thrown in the handler into a refusal, so the page is not left waiting. Work
  // that has moved to another thread or callback is outside this block.
  try {
    it->second(ctx);
  } catch (const std::exception& e) {
    ctx.fail(std::string("command failed: ") + e.what());
  }
  return true;
}

void ServiceHost::attach(App& app) {
  // A second call does nothing, so the hooks are not installed twice.
  if (impl_->attached) return;
  impl_->attached = true;
  // Both hooks keep a plain pointer, so the host must outlive the app's exit hooks and the
  // desktop's ready callback.
  Impl* impl = impl_.get();
  // Set up at attach and so ahead of the hook that a restart adds: the state is on disk before the
  // process is replaced. A failure is only logged and does not hold up the exit.
  app.on_exit([impl] {
    if (auto s = impl->save_state(kWindowStateLabel); !s)
      log::warn(kLogTarget, "window state: saving failed: " + s.error());
  });
  // The callback gets each window's label; restore_state ignores all but the one whose state is
  // kept.
  impl_->options.desktop->on_window_ready([impl](const std::string& label) {
    if (auto s = impl->restore_state(label); !s) log::warn(kLogTarget, "window state: restoring failed: " + s.error());
  });
}

Status ServiceHost::save_window_state(const std::string& label) { return impl_->save_state(label); }
Status ServiceHost::restore_window_state(const std::string& label) { return impl_->restore_state(label); }

// ---------------------------------------------------------------------------------------------

namespace {
// The one error text of the headless desktop, so pages and logs see the same reason for each
// refused service.
constexpr const char* kNoDisplay = "not available without a display";
}

void HeadlessDesktop::read_clipboard_text(std::function<void(Result<std::optional<std::string>>)> done) {
  // Called before the function returns, so callers must be ready for an answer while they are
  // still making the request.
  done(Err(std::string(kNoDisplay)));
}
Status HeadlessDesktop::write_clipboard_text(const std::string&) { return Err(std::string(kNoDisplay)); }
Status HeadlessDesktop::open_uri(const std::string&) { return Err(std::string(kNoDisplay)); }
void HeadlessDesktop::reveal(const std::vector<std::string>&, std::function<void(Status)> done) {
  done(Err(std::string(kNoDisplay)));
}
void HeadlessDesktop::message_dialog(const MessageDialogRequest&, std::function<void(Result<bool>)> done) {
  done(Err(std::string(kNoDisplay)));
}
void HeadlessDesktop::file_dialog(const FileDialogRequest&,
                                  std::function<void(Result<std::optional<std::vector<std::string>>>)> done) {
  done(Err(std::string(kNoDisplay)));
}
// No geometry makes save_state succeed without writing, so a run without a display keeps the place
// saved by an earlier one.
std::optional<WindowGeometry> HeadlessDesktop::window_geometry(const std::string&) { return std::nullopt; }
Status HeadlessDesktop::set_window_geometry(const std::string&, const WindowGeometry&) {
  return Err(std::string(kNoDisplay));
}
// There is no main loop to end here, so process exit and restart get their answer and nothing more
// happens from this side.
void HeadlessDesktop::quit() {}
// The callback is dropped, since no window will become ready; the restore set up by attach()
// therefore does not run.
void HeadlessDesktop::on_window_ready(std::function<void(const std::string&)>) {}

}  // namespace tavlin::shell::plugins
