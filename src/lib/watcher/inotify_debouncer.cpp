// inotify-based recursive watch with a debouncing thread.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>

#include "lib/log.h"
#include "lib/watcher/watcher.h"

namespace tavlin::watcher {
namespace {

// IN_ONLYDIR makes adding a watch fail if the path is no longer a folder, and IN_EXCL_UNLINK
// silences files that are unlinked but still held open.
constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// The root and the folders above it: only their own removal or move matters. Added to any
// mask the folder already has, should it also be watched for its entries.
constexpr std::uint32_t kSelfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

// Owns one descriptor and closes it once, which is why it can't be copied. A negative value means
// there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads errno, so call it straight after the failed call, before anything else can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")"; }

using TimePoint = std::chrono::steady_clock::time_point;

struct PendingEvent {
  Event event;
  // When the event was last touched. Folding restarts this clock, so a file written to without
  // pause is held until it has been quiet for a full debounce.
  TimePoint last;
  std::uint32_t cookie = 0;  // RenameFrom waiting for its other half
  bool is_dir = false;
};

}  // namespace

// The thread in run() moves events from inotify into pending (read_events) and out to the
// callbacks (flush_aged), while watch_recursive and watch_root add watches from the caller's
// thread. The mutex guards what they share. Callbacks run on the thread with the mutex released,
// so a slow one delays reading but doesn't block a caller adding watches.
struct Debouncer::Impl {
  Impl(int inotify, int wake, Deliver d, DeliverErrors e, DeliverState st, std::chrono::milliseconds debounce,
       std::chrono::microseconds tick)
      : inotify_fd(inotify), wake_fd(wake), deliver(std::move(d)), deliver_errors(std::move(e)),
        deliver_state(std::move(st)), debounce(debounce), tick(tick) {}

  Fd inotify_fd;
  Fd wake_fd;
  Deliver deliver;
  DeliverErrors deliver_errors;
  DeliverState deliver_state;
  std::chrono::milliseconds debounce;
  std::chrono::microseconds tick;

  std::mutex mutex;  // watches, pending events and the states below
  std::unordered_map<int, std::filesystem::path> watches;
  std::unordered_map<int, std::filesystem::path> self_watches;  // the root and the folders above it
  std::vector<PendingEvent> pending;
  std::optional<TimePoint> overflow_at;  // the last queue overflow not yet reported
  bool halted = false;                   // the root went away: nothing more is reported
  std::thread thread;
  bool stopping = false;

  // Caller holds mutex.
  Status add_watch_locked(const std::filesystem::path& folder, std::vector<Event>* found) {
    // The watch comes before the listing, so an entry made in between is listed, queued as an
    // event, or both. The other order could miss it.
    int wd = inotify_add_watch(inotify_fd.get(), folder.c_str(), kDirMask);
    if (wd < 0) return Err(errno_text("inotify_add_watch"));
    watches[wd] = folder;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const auto& entry = *it;
      std::error_code type_ec;
      // Symlinked folders are reported but not entered, which keeps the walk inside the tree and
      // free of loops.
      bool dir = entry.is_directory(type_ec) && !entry.is_symlink(type_ec);
      if (found) found->push_back(Event{EventKind::Create, {entry.path()}});
      if (dir) TRY_STATUS(add_watch_locked(entry.path(), found));
    }
    return {};
  }

  // A watch follows the folder itself, not its name, so after a rename the descriptors still work
  // and only the stored paths are stale. From /ws/a to /ws/b, /ws/a/x becomes /ws/b/x, while
  // /ws/ab stays because the next character must be a slash.
  void rewrite_watch_paths_locked(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::string prefix = from.string();
    for (auto& [wd, path] : watches) {
      std::string p = path.string();
      if (p == prefix || (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 && p[prefix.size()] == '/'))
        path = to.string() + p.substr(prefix.size());
    }
  }

  // For a folder that left the tree: its watches would otherwise go on reporting changes under the
  // old paths.
  void drop_watches_under_locked(const std::filesystem::path& folder) {
    std::string prefix = folder.string();
    for (auto it = watches.begin(); it != watches.end();) {
      std::string p = it->second.string();
      if (p == prefix || (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 && p[prefix.size()] == '/')) {
        inotify_rm_watch(inotify_fd.get(), it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Adds one classified event, folding it into what is already waiting for the same path.
  void push_locked(Event event, TimePoint now) {
    const auto& path = event.paths.front();
    // Rename halves still waiting for their partner are skipped. For a paired rename back() is the
    // new path, so a write after the rename folds into it.
    auto same_path = [&](const PendingEvent& p) { return p.cookie == 0 && p.event.paths.back() == path; };
    PendingEvent* last = nullptr;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
      if (same_path(*it)) {
        last = &*it;
        break;
      }
    if (last) {
      EventKind prev = last->event.kind;
      bool exists_before = prev == EventKind::Create || prev == EventKind::Modify || prev == EventKind::RenameBoth ||
                           prev == EventKind::RenameTo;
      // The earlier kind is kept: a create followed by two writes goes out as one create, with its
      // wait restarted by each write.
      if (event.kind == EventKind::Modify && exists_before) {
        last->last = now;
        return;
      }
      // Created (or changed) and removed within one debounce is reported as removed: the file may
      // have been seen meanwhile by a reader of the folder, and a removal of a path nobody knew
      // of changes nothing.
      if (event.kind == EventKind::Remove && (prev == EventKind::Create || prev == EventKind::Modify)) {
        last->event.kind = EventKind::Remove;
        last->last = now;
        return;
      }
      // Removed and created again within one debounce, as when a program saves by replacing the
      // file: the path existed before and exists now, so it counts as changed.
      if (event.kind == EventKind::Create && prev == EventKind::Remove) {
        last->event.kind = EventKind::Modify;
        last->last = now;
        return;
      }
    }
    pending.push_back(PendingEvent{std::move(event), now});
  }

  // Stops watching anything. Caller holds mutex.
  void halt_locked() {
    // Nothing sets this back, so watching a new root takes a new Debouncer.
    halted = true;
    for (const auto& [wd, path] : watches) inotify_rm_watch(inotify_fd.get(), wd);
    for (const auto& [wd, path] : self_watches) inotify_rm_watch(inotify_fd.get(), wd);
    watches.clear();
    self_watches.clear();
    // Otherwise flush_aged would still report an overflow after the loss of the root.
    overflow_at.reset();
  }

  void read_events() {
    // The records are read in place through an inotify_event pointer, so the buffer needs that
    // type's alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<std::string> errors;
    std::optional<WatcherState> root_lost;
    std::vector<Event> before_loss;
    for (;;) {
      // The descriptor is non-blocking: the loop reads until EAGAIN says the queue is empty. A
      // read returns whole records only, so none is split between two buffers.
      ssize_t n = ::read(inotify_fd.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) errors.push_back(errno_text("read"));
        break;
      }
      if (n == 0) break;
      std::lock_guard lock(mutex);
      if (halted) continue;  // drain what the removed watches still queued
      auto now = std::chrono::steady_clock::now();
      for (char* p = buffer; p < buffer + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        // An overflow record belongs to no watch (its descriptor is -1), so it must be handled
        // before the lookups below.
        if (ev->mask & IN_Q_OVERFLOW) {
          errors.push_back("event queue overflow: some changes were missed");
          overflow_at = now;
          continue;
        }
        // Tested ahead of the plain IN_DELETE_SELF case below, because the root can be in both
        // maps under one descriptor and its removal would be skipped there.
        if (self_watches.count(ev->wd) && (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
          // Whatever follows names paths under a root that is gone or elsewhere: deliver what
          // came before, then nothing more.
          root_lost = (ev->mask & IN_MOVE_SELF) ? WatcherState::RootMoved : WatcherState::RootRemoved;
          for (auto& pe : pending) before_loss.push_back(std::move(pe.event));
          pending.clear();
          halt_locked();
          // Leaves only this buffer. The outer loop keeps reading, and the halted check discards
          // the rest.
          break;
        }
        // The kernel has dropped this watch, either by itself or after inotify_rm_watch. Erasing a
        // descriptor that is already gone does nothing.
        if (ev->mask & IN_IGNORED) {
          watches.erase(ev->wd);
          self_watches.erase(ev->wd);
          continue;
        }
        auto dir = watches.find(ev->wd);
        if (dir == watches.end()) continue;
        if (ev->mask & IN_DELETE_SELF) continue;  // the parent reports the removal
        std::filesystem::path path = ev->len ? dir->second / ev->name : dir->second;
        bool is_dir = ev->mask & IN_ISDIR;

        if (ev->mask & IN_CREATE) {
          push_locked(Event{EventKind::Create, {path}}, now);
          // Entries may have been made inside before the watch existed, so those found by the walk
          // are reported as created. With a/b/c made at once, b and c may be known only this way.
          if (is_dir) {
            std::vector<Event> found;
            if (auto s = add_watch_locked(path, &found); !s) errors.push_back(s.error());
            for (auto& e : found) push_locked(std::move(e), now);
          }
        } else if (ev->mask & IN_DELETE) {
          push_locked(Event{EventKind::Remove, {path}}, now);
        } else if (ev->mask & IN_MOVED_FROM) {
          // Bypasses push_locked, since the half must keep its cookie until the matching
          // IN_MOVED_TO arrives or the debounce runs out.
          pending.push_back(PendingEvent{Event{EventKind::RenameFrom, {path}}, now, ev->cookie, is_dir});
        } else if (ev->mask & IN_MOVED_TO) {
          auto half = std::find_if(pending.begin(), pending.end(), [&](const PendingEvent& pe) {
            return pe.cookie != 0 && pe.cookie == ev->cookie;
          });
          if (half != pending.end()) {
            // Copied before the erase, which destroys the half.
            std::filesystem::path from = half->event.paths.front();
            pending.erase(half);
            pending.push_back(PendingEvent{Event{EventKind::RenameBoth, {from, path}}, now});
            if (is_dir) rewrite_watch_paths_locked(from, path);
          } else {
            // No half is waiting, so the entry came from outside the tree or its first half was
            // already flushed. A folder's contents get watches but no events of their own, as
            // nullptr is passed.
            push_locked(Event{EventKind::RenameTo, {path}}, now);
            if (is_dir)
              if (auto s = add_watch_locked(path, nullptr); !s) errors.push_back(s.error());
          }
        } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
          if (!is_dir) push_locked(Event{EventKind::Modify, {path}}, now);
        }
      }
    }
    if (!errors.empty()) deliver_errors(errors);
    // Earlier changes go out before the state, so the receiver hears of them while the old root
    // still holds.
    if (root_lost) {
      if (!before_loss.empty()) deliver(before_loss);
      deliver_state(*root_lost);
    }
  }

  void flush_aged() {
    std::vector<Event> ready;
    bool overflowed = false;
    {
      std::lock_guard lock(mutex);
      auto now = std::chrono::steady_clock::now();
      // Reported once the burst is over, so a rescan it prompts sees the burst's results.
      if (overflow_at && now - *overflow_at >= debounce) {
        overflowed = true;
        overflow_at.reset();
      }
      std::vector<PendingEvent> keep;
      for (auto& p : pending) {
        // With a 150 ms debounce, an event last touched at 0 ms is kept at 140 ms and released at
        // 150 ms or the first pass after it.
        if (now - p.last >= debounce) {
          // A rename half whose other half never came: the file left the watched tree.
          if (p.cookie != 0 && p.is_dir) drop_watches_under_locked(p.event.paths.front());
          ready.push_back(std::move(p.event));
        } else {
          keep.push_back(std::move(p));
        }
      }
      // What stays keeps its order of arrival, which the newest-first search in push_locked relies
      // on.
      pending = std::move(keep);
    }
    if (!ready.empty()) deliver(ready);
    if (overflowed) deliver_state(WatcherState::Overflow);
  }

  void run() {
    // poll counts in whole milliseconds: a 500 microsecond tick would round down to 0 and make the
    // loop spin, so 1 is the least.
    int timeout_ms = std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(tick).count()));
    for (;;) {
      pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
      int r = ::poll(fds, 2, timeout_ms);
      if (r < 0 && errno != EINTR) {
        deliver_errors({errno_text("poll")});
        break;
      }
      // Stopping takes precedence over reading, and events still pending are dropped.
      if (fds[1].revents & POLLIN) break;
      if (r > 0 && (fds[0].revents & POLLIN)) read_events();
      // Runs after a timeout too, so the last events of a burst leave without new ones to push
      // them out.
      flush_aged();
    }
  }
};

Debouncer::Debouncer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Debouncer>> Debouncer::create(Deliver deliver, DeliverErrors errors, DeliverState states,
                                                     std::chrono::milliseconds debounce, std::chrono::microseconds tick) {
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return Err(errno_text("inotify_init1"));
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(in);
    return Err(errno_text("eventfd"));
  }
  auto impl = std::make_unique<Impl>(in, wake, std::move(deliver), std::move(errors), std::move(states), debounce, tick);
  // The Impl stays at this address when its unique_ptr is moved, and the destructor joins the
  // thread before freeing it, so the raw pointer stays valid for the thread.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Debouncer>(new Debouncer(std::move(impl)));
}

// Waits for a callback in progress to return. It must not run inside a callback, as the thread
// can't join itself.
Debouncer::~Debouncer() {
  std::uint64_t one = 1;
  (void)!::write(impl_->wake_fd.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

// If watch_root covers the same folder, call this first: its mask replaces an existing one and
// would drop IN_MOVE_SELF.
Status Debouncer::watch_recursive(const std::filesystem::path& folder) {
  std::lock_guard lock(impl_->mutex);
  return impl_->add_watch_locked(folder, nullptr);
}

Status Debouncer::watch_root(const std::filesystem::path& root) {
  std::lock_guard lock(impl_->mutex);
  std::filesystem::path folder = root;
  // Moving a folder above the root moves the root without an event on the root itself, so each
  // level is watched: for /home/ws that is /home/ws, /home and /. A relative path ends when its
  // parent is empty.
  while (!folder.empty()) {
    int wd = inotify_add_watch(impl_->inotify_fd.get(), folder.c_str(), kSelfMask);
    if (wd < 0) return Err(errno_text("inotify_add_watch"));
    impl_->self_watches[wd] = folder;
    if (!folder.has_relative_path()) break;  // the file system's root
    folder = folder.parent_path();
  }
  return {};
}

}  // namespace tavlin::watcher
