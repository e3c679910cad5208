/*
 * Keeps a mutex-guarded map from path to expected content hashes and uses it to tell the program's
 * own file writes from outside changes. The registered command fills the map, and the watcher's
 * filter queries it through the same process-wide table. A path with hashes matches only if the
 * file's current bytes hash to one of them, while a path without hashes matches once, unread. Both
 * registering and querying first drop what has expired, so no timer is needed.
 */
#include "recent_writes/recent_writes.h"

#include <algorithm>
#include <vector>

#include "lib/crypto.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/watcher/watcher.h"

namespace tavlin::recent_writes {
namespace {

constexpr std::string_view kTarget = "watcher";
constexpr std::size_t kShortHash = 8;
// Writes of one file within the echo window are few (a save, then a front-matter update); the
// cap only bounds a runaway writer.
constexpr std::size_t kContentsPerPath = 16;

std::string short_hash(std::string_view hash) { return std::string(hash.substr(0, kShortHash)); }

std::string debug_some(const std::string& text) { return "Some(" + to_json_text(Json(text)) + ")"; }

}  // namespace

Table::Table(Clock clock) : clock_(std::move(clock)) {}

// The caller must hold mutex_. An entry's expiry equals that of its newest content, so an entry
// whose hashes have all run out goes in the same pass. Otherwise its empty list would pass for a
// one-shot and suppress a change without checking the file.
void Table::prune_locked(std::chrono::steady_clock::time_point now) {
  for (auto& [path, entry] : entries_)
    std::erase_if(entry.contents, [now](const Content& c) { return now >= c.expiry; });
  std::erase_if(entries_, [now](const auto& item) { return now >= item.second.expiry; });
}

void Table::register_self_write(const std::string& relative_path, std::optional<std::string> content_hash) {
  std::lock_guard lock(mutex_);
  auto now = clock_();
  prune_locked(now);
  log::debug(kTarget, "self-write REGISTER: " + log::escape_for_log(relative_path) +
                          " hash=" + (content_hash ? log::escape_for_log(short_hash(*content_hash)) : "none"));
  auto expiry = now + kSelfWriteTtl;
  if (!content_hash) {
    entries_[relative_path] = Entry{{}, expiry};
    return;
  }
  auto [it, added] = entries_.try_emplace(relative_path, Entry{{}, expiry});
  Entry& entry = it->second;
  if (!added && entry.contents.empty()) entry = Entry{{}, expiry};  // a one-shot is replaced
  // A repeated hash moves to the back with a new expiry instead of taking a second slot: A, B, A
  // leaves B, A.
  std::erase_if(entry.contents, [&](const Content& c) { return c.hash == *content_hash; });
  entry.contents.push_back(Content{std::move(*content_hash), expiry});
  if (entry.contents.size() > kContentsPerPath) entry.contents.erase(entry.contents.begin());
  entry.expiry = expiry;
}

void Table::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t Table::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Paths are tried in the order relative, from, to, and the first match settles the whole change. A
// payload with no path is never an echo.
bool Table::is_self_write_echo(const FileChangePayload& payload, const std::string& workspace_root) {
  std::vector<std::string> candidates;
  for (const auto* p : {&payload.relative_path, &payload.from_path, &payload.to_path})
    if (*p) candidates.push_back(**p);

  auto suppressed = [&] {
    const std::string& first = candidates.front();
    log::debug(kTarget, "self-write echo suppressed: " + log::escape_for_log(debug_some(first)));
    return true;
  };

  {
    std::lock_guard lock(mutex_);
    prune_locked(clock_());
    if (entries_.empty()) return false;
  }

  // Looks the path up afresh, because the entry may have been erased or replaced while the file
  // was being read.
  auto registered = [this](const std::string& path, const std::string& digest) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    return it != entries_.end() &&
           std::ranges::any_of(it->second.contents, [&](const Content& c) { return c.hash == digest; });
  };

  for (const auto& path : candidates) {
    std::string newest;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(path);
      if (it == entries_.end()) continue;
      if (it->second.contents.empty()) {
        // A one-shot registration is consumed by its first echo.
        entries_.erase(it);
        return suppressed();
      }
      newest = it->second.contents.back().hash;
    }

    // Hash outside the lock; registrations may arrive meanwhile, and any live content counts.
    auto bytes = fs::read_file(workspace_root + "/" + path);
    // An unreadable file proves nothing about this path, so its entry stays and the next candidate
    // is tried.
    if (!bytes) {
      log::warn(kTarget, "self-write MISS read-failed: " + log::escape_for_log(path));
      continue;
    }
    std::string digest = crypto::sha256_hex(*bytes);
    // A matching hash is not consumed, so several events from one write are all suppressed until
    // it expires.
    if (registered(path, digest)) return suppressed();
    log::warn(kTarget, "self-write MISS hash-mismatch: " + log::escape_for_log(path) + " (expected " +
                           log::escape_for_log(short_hash(newest)) + ", got " + short_hash(digest) + ")");
  }
  return false;
}

Table& table() {
  // Built on the first call, which the language makes safe even when threads race to it.
  static Table instance;
  return instance;
}

void register_commands(CommandTable& commands) {
  commands.add("register_self_write", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    auto path = TRY(ctx.text("relativePath"));
    auto hash = TRY(ctx.optional_text("contentHash"));
    table().register_self_write(path, std::move(hash));
    return Json(nullptr);
  });
}

void attach_to_watcher() {
  watcher::set_echo_filter(watcher::EchoFilter{
      .clear = [] { table().clear(); },
      .is_echo = [](const FileChangePayload& payload, const std::string& root) {
        return table().is_self_write_echo(payload, root);
      },
  });
}

}  // namespace tavlin::recent_writes
