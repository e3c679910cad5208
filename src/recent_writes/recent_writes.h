// The self-write table: paths the front-end has just written (with the expected SHA-256 of
// the bytes) or is about to remove or move (one-shot, no hash). The documents watcher asks
// it, just before emitting a change, whether the change is the echo of such a write.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/dispatch.h"
#include "lib/json.h"
#include "lib/watcher/file_change.h"

namespace tavlin::recent_writes {

// How long a registration suppresses echoes.
inline constexpr std::chrono::seconds kSelfWriteTtl{15};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class Table {
 public:
  explicit Table(Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Any thread. A hashed registration adds its content to the path's live ones (the echo of an
  // earlier write can arrive after the next write is announced but before its file is in
  // place); a registration without hash replaces whatever the path had.
  void register_self_write(const std::string& relative_path, std::optional<std::string> content_hash);
  void clear();
  std::size_t size();

  // Watcher delivery thread. True when the change is an echo of a registered write and must
  // be dropped. Files are read and hashed with the table unlocked, so a registration sent
  // from the main thread never waits behind a large file.
  bool is_self_write_echo(const FileChangePayload& payload, const std::string& workspace_root);

 private:
  struct Content {
    std::string hash;
    std::chrono::steady_clock::time_point expiry;
  };
  // One path: either one-shot (no contents) or the contents written in the last 15 seconds,
  // newest last.
  struct Entry {
    std::vector<Content> contents;
    std::chrono::steady_clock::time_point expiry;
  };
  void prune_locked(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The process-wide table.
Table& table();

// Adds `register_self_write` to the command table.
void register_commands(CommandTable& commands);

// Makes the documents watcher consult this table: a new watcher starts with it emptied, and
// the echoes of registered writes are dropped.
void attach_to_watcher();

}  // namespace tavlin::recent_writes
