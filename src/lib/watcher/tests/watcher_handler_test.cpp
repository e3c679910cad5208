// The handler's classification, driven with synthetic debounced events and a fake clock.
#include <gtest/gtest.h>

#include "lib/watcher/watcher.h"

namespace tavlin::watcher {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Collects what the handler emits as JSON text, in order. The handler reads the time from now, so
// a test moves the clock by adding to it and needs no sleeping.
class HandlerTest : public ::testing::Test {
 protected:
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100s;
  std::vector<std::string> emitted;
  Handler handler{"/ws", [this](const FileChangePayload& p) { emitted.push_back(to_json_text(to_json(p))); },
                  [this] { return now; }};

  // Hands over a batch of one event; state between events lives in the handler.
  void feed(EventKind kind, std::vector<fsys::path> paths) { handler.handle({Event{kind, std::move(paths)}}); }
};

// The near misses set the limits: the extension is case-sensitive, a file named just .md doesn't
// count, and documentsx shows that the folder must match as a whole name.
TEST_F(HandlerTest, only_markdown_files_under_documents_are_watched) {
  struct Case {
    const char* path;
    bool watched;
  } cases[] = {
      {"/ws/documents/a.md", true},         {"/ws/documents/Drafts/x.margin.md", true},
      {"/ws/documents/Notes.MD", false},    {"/ws/documents/a.txt", false},
      {"/ws/documentsx/a.md", false},       {"/ws/bits/a.md", false},
      {"/ws/documents/.md", false},         {"/other/documents/a.md", false},
      {"/ws/documents/a.md.tavlin-tmp-1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(handler.is_watched_path(c.path), c.watched) << c.path;
}

// Seven events give four payloads: RenameAny counts as a modify, while the access, the event
// without paths and the .txt file give nothing.
TEST_F(HandlerTest, create_modify_and_remove_carry_the_relative_path) {
  feed(EventKind::Create, {"/ws/documents/a.md"});
  feed(EventKind::Modify, {"/ws/documents/a.md"});
  feed(EventKind::RenameAny, {"/ws/documents/a.md"});
  feed(EventKind::Remove, {"/ws/documents/a.md"});
  feed(EventKind::Access, {"/ws/documents/a.md"});
  feed(EventKind::Modify, {});
  feed(EventKind::Create, {"/ws/documents/a.txt"});
  EXPECT_EQ(emitted, (std::vector<std::string>{
                         R"({"kind":"create","relative_path":"documents/a.md"})",
                         R"({"kind":"modify","relative_path":"documents/a.md"})",
                         R"({"kind":"modify","relative_path":"documents/a.md"})",
                         R"({"kind":"remove","relative_path":"documents/a.md"})",
                     }));
}

// The first rename is reported with its .txt source path because the target is Markdown. The
// second has no watched side and is dropped.
TEST_F(HandlerTest, a_paired_rename_needs_only_one_watched_side) {
  feed(EventKind::RenameBoth, {"/ws/documents/a.txt", "/ws/documents/a.md"});
  feed(EventKind::RenameBoth, {"/ws/documents/a.txt", "/ws/documents/b.txt"});
  EXPECT_EQ(emitted, (std::vector<std::string>{
                         R"({"kind":"rename","from_path":"documents/a.txt","to_path":"documents/a.md"})"}));
}

// A gap of 150 ms still joins and 400 ms no longer does, so the window's end lies between them.
// After a split, the remove comes before the create.
TEST_F(HandlerTest, unpaired_halves_join_within_the_window_and_split_after_it) {
  struct Case {
    std::chrono::milliseconds gap;
    std::vector<std::string> expected;
  } cases[] = {
      {100ms, {R"({"kind":"rename","from_path":"documents/a.md","to_path":"documents/b.md"})"}},
      {150ms, {R"({"kind":"rename","from_path":"documents/a.md","to_path":"documents/b.md"})"}},
      {400ms, {R"({"kind":"remove","relative_path":"documents/a.md"})", R"({"kind":"create","relative_path":"documents/b.md"})"}},
  };
  for (const auto& c : cases) {
    // All cases share one handler, so each relies on the one before leaving no half waiting.
    emitted.clear();
    feed(EventKind::RenameFrom, {"/ws/documents/a.md"});
    now += c.gap;
    feed(EventKind::RenameTo, {"/ws/documents/b.md"});
    EXPECT_EQ(emitted, c.expected) << c.gap.count();
  }
}

TEST_F(HandlerTest, a_second_from_half_turns_the_first_into_a_remove_and_a_lone_to_is_a_create) {
  feed(EventKind::RenameFrom, {"/ws/documents/a.md"});
  EXPECT_TRUE(emitted.empty());  // no timer: a file moved out stays unreported
  // Only one half is held at a time: b takes the place of a, which is then reported as removed.
  feed(EventKind::RenameFrom, {"/ws/documents/b.md"});
  EXPECT_EQ(emitted, (std::vector<std::string>{R"({"kind":"remove","relative_path":"documents/a.md"})"}));
  emitted.clear();
  // Well past the window, so the arrival of c first turns the waiting b into a remove and is then
  // a create itself. By the time d comes nothing is waiting, so it adds only a create.
  now += 1s;
  feed(EventKind::RenameTo, {"/ws/documents/c.md"});
  feed(EventKind::RenameTo, {"/ws/documents/d.md"});
  EXPECT_EQ(emitted, (std::vector<std::string>{R"({"kind":"remove","relative_path":"documents/b.md"})",
                                               R"({"kind":"create","relative_path":"documents/c.md"})",
                                               R"({"kind":"create","relative_path":"documents/d.md"})"}));
}

}  // namespace
}  // namespace tavlin::watcher
