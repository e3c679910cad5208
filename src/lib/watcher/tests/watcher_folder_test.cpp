// The watcher on real temporary folders, through its commands on a headless app.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "lib/crypto.h"
#include "lib/fs.h"
#include "lib/headless.h"
#include "lib/watcher/watcher.h"
#include "recent_writes/recent_writes.h"

namespace tavlin::watcher {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Long enough for the 150 ms debounce and a loaded machine; only "nothing came" checks wait it out.
constexpr auto kQuiet = 600ms;
// How long an expected event may take: a wait ends as soon as it comes, and a busy machine can
// take many seconds to read a full queue of events and deliver what it held.
constexpr auto kEventTimeout = 60s;

CommandTable make_commands() {
  CommandTable t;
  register_commands(t);
  recent_writes::register_commands(t);
  recent_writes::attach_to_watcher();
  return t;
}

class WatcherFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fsys::temp_directory_path() / "watcher-test-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    fsys::create_directories(root / "documents" / "Drafts");
  }
  void TearDown() override {
    EXPECT_TRUE(app.call("stop_workspace_watcher"));
    fsys::remove_all(root);
  }

  void start(const fsys::path& at) {
    auto r = app.call("start_workspace_watcher", Json{{"rootPath", at.string()}});
    ASSERT_TRUE(r) << r.error();
  }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream out(root / rel, std::ios::binary | std::ios::trunc);
    out << text;
  }

  // The payloads of one event seen so far, as compact JSON.
  std::vector<std::string> payloads(std::string_view event) {
    app.drain_main();
    std::vector<std::string> out;
    for (const auto& e : app.events())
      if (e.name == event) out.push_back(to_json_text(e.payload));
    return out;
  }
  std::vector<std::string> changes() { return payloads(kFileChangedEvent); }
  std::vector<std::string> statuses() { return payloads(kWatcherStatusEvent); }
  std::string status_text(const char* state, const fsys::path& at) {
    return to_json_text(watcher_status_payload(state == std::string("root-moved") ? WatcherState::RootMoved
                                                                                    : WatcherState::RootRemoved,
                                               at.string()));
  }
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kEventTimeout) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  // For "nothing more came" checks: one quiet spell.
  std::vector<std::string> settle() {
    std::this_thread::sleep_for(kQuiet);
    return changes();
  }
  // Waits until at least `count` changes arrived, then for a quiet spell, and returns them.
  std::vector<std::string> wait_changes(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
    while (changes().size() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(kQuiet);
    return changes();
  }

  CommandTable commands = make_commands();
  HeadlessApp app{&commands};
  fsys::path root;
};

TEST_F(WatcherFolderTest, reports_create_modify_rename_and_remove_of_markdown_files) {
  start(root);
  write("documents/Drafts/a.md", "one");
  write("documents/Drafts/notes.txt", "ignored");
  EXPECT_EQ(wait_changes(1), (std::vector<std::string>{R"({"kind":"create","relative_path":"documents/Drafts/a.md"})"}));

  write("documents/Drafts/a.md", "two");
  EXPECT_EQ(wait_changes(2).back(), R"({"kind":"modify","relative_path":"documents/Drafts/a.md"})");

  fsys::rename(root / "documents/Drafts/a.md", root / "documents/Drafts/b.md");
  auto seen = wait_changes(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], R"({"kind":"rename","from_path":"documents/Drafts/a.md","to_path":"documents/Drafts/b.md"})");

  fsys::remove(root / "documents/Drafts/b.md");
  seen = wait_changes(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3], R"({"kind":"remove","relative_path":"documents/Drafts/b.md"})");
}

TEST_F(WatcherFolderTest, a_burst_of_writes_to_one_file_is_one_change) {
  write("documents/Drafts/a.md", "start");
  start(root);
  for (int i = 0; i < 25; ++i) write("documents/Drafts/a.md", "burst " + std::to_string(i));
  EXPECT_EQ(wait_changes(1), (std::vector<std::string>{R"({"kind":"modify","relative_path":"documents/Drafts/a.md"})"}));
}

// A reader of the folder may have seen a file that lived shorter than the debounce (the page
// lists the folder on its own): its removal is still reported.
TEST_F(WatcherFolderTest, a_file_created_and_removed_at_once_is_reported_removed) {
  start(root);
  write("documents/Drafts/brief.md", "gone soon");
  fsys::remove(root / "documents/Drafts/brief.md");
  auto seen = wait_changes(1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), R"({"kind":"remove","relative_path":"documents/Drafts/brief.md"})");
}

TEST_F(WatcherFolderTest, the_programs_own_atomic_write_is_suppressed_and_an_outside_write_is_not) {
  start(root);
  const std::string rel = "documents/Drafts/note.md";
  const std::string ours = "---\ntitle: ours\n---\n";
  ASSERT_TRUE(app.call("register_self_write", Json{{"relativePath", rel}, {"contentHash", crypto::sha256_hex(ours)}}));
  ASSERT_TRUE(fs::write_file_atomic((root / rel).string(), ours));
  EXPECT_TRUE(settle().empty());

  write(rel, "changed by another editor");
  auto seen = wait_changes(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], R"({"kind":"modify","relative_path":"documents/Drafts/note.md"})");
}

TEST_F(WatcherFolderTest, a_registered_removal_is_suppressed_once) {
  write("documents/Drafts/a.md", "x");
  write("documents/Drafts/b.md", "y");
  start(root);
  ASSERT_TRUE(app.call("register_self_write", Json{{"relativePath", "documents/Drafts/a.md"}}));
  fsys::remove(root / "documents/Drafts/a.md");
  fsys::remove(root / "documents/Drafts/b.md");
  EXPECT_EQ(wait_changes(1), (std::vector<std::string>{R"({"kind":"remove","relative_path":"documents/Drafts/b.md"})"}));
}

TEST_F(WatcherFolderTest, folders_created_later_and_a_symlinked_root_still_give_documents_paths) {
  fsys::path link = root.string() + "-link";
  fsys::create_directory_symlink(root, link);
  start(link);
  fsys::create_directories(root / "documents/New/Sub");
  std::this_thread::sleep_for(200ms);  // let the new folders' watches settle
  write("documents/New/Sub/deep.md", "x");
  auto seen = wait_changes(1);
  fsys::remove(link);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), R"({"kind":"create","relative_path":"documents/New/Sub/deep.md"})");
}

TEST_F(WatcherFolderTest, a_workspace_without_documents_starts_and_reports_nothing) {
  fsys::remove_all(root / "documents");
  start(root);
  fsys::create_directories(root / "documents");
  write("documents/a.md", "x");
  EXPECT_TRUE(settle().empty());
}

TEST_F(WatcherFolderTest, starting_twice_leaves_one_watcher_and_stop_ends_reporting) {
  start(root);
  start(root);
  write("documents/Drafts/a.md", "x");
  EXPECT_EQ(wait_changes(1).size(), 1u);
  ASSERT_TRUE(app.call("stop_workspace_watcher"));
  ASSERT_TRUE(app.call("stop_workspace_watcher"));  // stopping with nothing running is fine
  write("documents/Drafts/c.md", "x");
  EXPECT_EQ(settle().size(), 1u);
}

TEST_F(WatcherFolderTest, starting_empties_the_self_write_table) {
  start(root);
  ASSERT_TRUE(app.call("register_self_write", Json{{"relativePath", "documents/Drafts/a.md"}}));
  start(root);
  write("documents/Drafts/a.md", "x");
  EXPECT_EQ(wait_changes(1).size(), 1u);
}

TEST_F(WatcherFolderTest, a_removed_or_moved_root_is_reported_once_and_the_old_root_is_never_named_again) {
  struct Case {
    const char* name;
    const char* workspace;  // below the test folder
    const char* renamed;    // what is renamed (below the test folder), or null to delete the workspace
    const char* to;
    const char* state;
  } cases[] = {
      {"workspace deleted", "ws1", nullptr, nullptr, "root-removed"},
      {"workspace renamed", "ws2", "ws2", "ws2-renamed", "root-moved"},
      {"a folder above it renamed", "outer/ws3", "outer", "outer-renamed", "root-moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t status_base = statuses().size(), change_base = changes().size();
    auto new_statuses = [&] {
      auto all = statuses();
      return std::vector<std::string>(all.begin() + status_base, all.end());
    };
    auto new_changes = [&] {
      auto all = changes();
      return std::vector<std::string>(all.begin() + change_base, all.end());
    };
    fsys::path ws = root / c.workspace;
    fsys::create_directories(ws / "documents");
    start(ws);
    // A change made just before goes out first, under the old root's paths.
    write(std::string(c.workspace) + "/documents/before.md", "x");
    fsys::path moved_ws;
    if (c.renamed) {
      fsys::rename(root / c.renamed, root / c.to);
      moved_ws = root / c.to / fsys::path(c.workspace).lexically_relative(c.renamed);
      std::ofstream(moved_ws / "documents" / "after.md") << "y";
    } else {
      fsys::remove_all(ws);
    }
    ASSERT_TRUE(wait_for([&] { return !new_statuses().empty(); }));
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(new_statuses(), (std::vector<std::string>{status_text(c.state, ws)}));
    // Nothing about files after the loss: only the change before it (a removal when deleted).
    auto seen = new_changes();
    for (const auto& change : seen)
      EXPECT_TRUE(change == R"({"kind":"create","relative_path":"documents/before.md"})" ||
                  change == R"({"kind":"remove","relative_path":"documents/before.md"})")
          << change;
    if (c.renamed) {
      std::ofstream(moved_ws / "documents" / "later.md") << "z";
      std::this_thread::sleep_for(kQuiet);
      EXPECT_EQ(new_changes(), seen);
    }
  }
}

// Files in the system's inotify queue limit, or none when it cannot be read.
std::optional<long> queued_events_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long n = 0;
  if (!(in >> n)) return std::nullopt;
  return n;
}

TEST_F(WatcherFolderTest, events_lost_to_a_queue_overflow_are_reported_once_the_burst_is_over) {
  auto limit = queued_events_limit();
  if (!limit || *limit > 100000) GTEST_SKIP() << "the inotify queue is too large to overflow quickly here";
  // The delivery thread is held in its first delivery while a burst larger than the queue
  // arrives, as a busy machine would hold it.
  std::promise<void> entered, released;
  auto release_future = released.get_future().share();
  std::atomic<bool> first{true};
  std::atomic<int> overflows{0}, other_states{0};
  auto debouncer = Debouncer::create(
      [&](const std::vector<Event>&) {
        if (first.exchange(false)) {
          entered.set_value();
          release_future.wait();
        }
      },
      [](const std::vector<std::string>&) {},
      [&](WatcherState s) { ++(s == WatcherState::Overflow ? overflows : other_states); });
  ASSERT_TRUE(debouncer.ok()) << debouncer.error();
  ASSERT_TRUE((*debouncer)->watch_recursive(root / "documents").ok());
  write("documents/Drafts/first.md", "x");
  ASSERT_EQ(entered.get_future().wait_for(kEventTimeout), std::future_status::ready);
  // Each file is a create, a modify and a close-after-write: half the limit in files is enough.
  for (long i = 0; i < *limit / 2 + 100; ++i) write("documents/Drafts/n" + std::to_string(i) + ".md", "x");
  released.set_value();
  EXPECT_TRUE(wait_for([&] { return overflows.load() > 0; }));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(overflows.load(), 1);
  EXPECT_EQ(other_states.load(), 0);
}

TEST_F(WatcherFolderTest, a_burst_of_ten_thousand_new_documents_is_reported_in_full_or_as_an_overflow) {
  start(root);
  constexpr int kFiles = 10000;
  for (int i = 0; i < kFiles; ++i) write("documents/Drafts/doc-" + std::to_string(i) + ".md", "# " + std::to_string(i));
  auto overflowed = [&] {
    for (const auto& s : statuses())
      if (s == to_json_text(watcher_status_payload(WatcherState::Overflow, root.string()))) return true;
    return false;
  };
  // Never silent: either every create arrives, or the front-end is told to rescan.
  EXPECT_TRUE(wait_for([&] { return overflowed() || changes().size() >= kFiles; }, 30s))
      << changes().size() << " of " << kFiles << " creates and no overflow report";
  if (!overflowed()) {
    EXPECT_EQ(changes().size(), static_cast<std::size_t>(kFiles));
  }
}

}  // namespace
}  // namespace tavlin::watcher
