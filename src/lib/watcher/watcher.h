// The documents watcher: while a workspace is open, reports every outside change to a
// Markdown file under <root>/documents as `tavlin://file-changed`, dropping the echoes of
// the front-end's own writes (the echo filter below). One watcher runs at a time.
//
// Besides file changes it emits `tavlin://watcher-status` when it can no longer report
// faithfully, with the payload {"state": <state>, "root_path": <the root as given to start>}:
//   "overflow"     the system's event queue overflowed and changes were lost; the watcher
//                  keeps running, and the front-end should rescan the workspace;
//   "root-removed" the workspace folder was deleted (or its file system went away);
//   "root-moved"   the workspace folder, or a folder above it, was renamed or moved.
// After "root-removed" or "root-moved" the watcher has stopped: it reports nothing more (in
// particular no paths under the old root) until the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/watcher/file_change.h"

namespace tavlin::watcher {

inline constexpr std::chrono::milliseconds kDebounce{150};
inline constexpr std::chrono::microseconds kTick{37500};
// An unpaired rename half older than this is not joined with the next one.
inline constexpr std::chrono::nanoseconds kRenamePairWindow{150'000'000};
inline constexpr const char* kFileChangedEvent = "tavlin://file-changed";
inline constexpr const char* kWatcherStatusEvent = "tavlin://watcher-status";

// Why the watcher's reports are incomplete (see the header comment).
enum class WatcherState { Overflow, RootRemoved, RootMoved };

// "overflow", "root-removed", "root-moved".
const char* watcher_state_name(WatcherState state);
// {"state": ..., "root_path": ...}
Json watcher_status_payload(WatcherState state, const std::string& root);

// A debounced file-system event as the handler classifies it.
enum class EventKind {
  Create,
  Remove,
  Modify,      // data, metadata, any or other change
  RenameBoth,  // both halves seen: paths = {from, to}
  RenameFrom,  // only the old name seen
  RenameTo,    // only the new name seen
  RenameAny,   // a name change of unknown direction
  Access,
  Other,
};

struct Event {
  EventKind kind;
  std::vector<std::filesystem::path> paths;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The front-end's own writes, so that their echoes are not reported: installed by the program's
// composition root (the self-write table). Without one every change is reported.
struct EchoFilter {
  std::function<void()> clear;  // a new watcher starts with no registrations
  std::function<bool(const FileChangePayload& payload, const std::string& root)> is_echo;
};
// Any thread; replaces an earlier filter.
void set_echo_filter(EchoFilter filter);

// Turns debounced batches into change payloads. Runs on the debouncer's thread.
class Handler {
 public:
  using EmitStep = std::function<void(const FileChangePayload&)>;

  Handler(std::filesystem::path canonical_root, EmitStep emit,
          Clock clock = [] { return std::chrono::steady_clock::now(); });

  void handle(const std::vector<Event>& events);
  void handle_errors(const std::vector<std::string>& errors);

  // An ".md" file (letter case counts) under <canonical root>/documents.
  bool is_watched_path(const std::filesystem::path& path) const;

 private:
  std::optional<std::string> relative(const std::filesystem::path& path) const;
  void emit(FileChangeKind kind, const std::filesystem::path& path);
  void emit_rename(const std::filesystem::path& from, const std::filesystem::path& to);
  void send(const FileChangePayload& payload);

  std::filesystem::path root_;
  std::filesystem::path documents_;
  EmitStep emit_;
  Clock clock_;
  std::mutex pending_mutex_;
  std::optional<std::pair<std::filesystem::path, std::chrono::steady_clock::time_point>> pending_rename_;
};

// Recursive inotify watch with a debouncing delivery thread. Rename halves that inotify ties
// together (same cookie) are delivered as one RenameBoth event.
class Debouncer {
 public:
  using Deliver = std::function<void(const std::vector<Event>&)>;
  using DeliverErrors = std::function<void(const std::vector<std::string>&)>;
  // Overflow: delivered once a burst that overflowed the queue has been quiet for the
  // debounce time. Root removed or moved: delivered after every event seen before it; the
  // debouncer then stops watching and delivers nothing more.
  using DeliverState = std::function<void(WatcherState)>;

  static Result<std::unique_ptr<Debouncer>> create(Deliver deliver, DeliverErrors errors, DeliverState states,
                                                   std::chrono::milliseconds debounce = kDebounce,
                                                   std::chrono::microseconds tick = kTick);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Watches the folder and everything below it (folders created later included).
  Status watch_recursive(const std::filesystem::path& folder);
  // Watches the workspace root and each folder above it for being removed or moved.
  Status watch_root(const std::filesystem::path& root);

  struct Impl;

 private:
  explicit Debouncer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Command bodies. Main thread.
Status start_workspace_watcher(App& app, const std::string& root);
Status stop_workspace_watcher();

// Adds `start_workspace_watcher` and `stop_workspace_watcher` to the command table.
void register_commands(CommandTable& commands);

}  // namespace tavlin::watcher
