/*
 * Checks how the table tells the program's own file writes from outside edits, using a hand-driven
 * clock and real files in a temporary folder. The table cases register a path with a content hash
 * or with nullopt, then pass in a change and the root folder, so the outcome depends on what the
 * file holds at that moment. The order of writing, registering, advancing the clock and checking
 * therefore matters. The remaining tests cover a change's JSON form and the register command,
 * which fills the shared `table()`, not the fixture's.
 */
#include "recent_writes/recent_writes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lib/crypto.h"
#include "lib/fs.h"
#include "lib/headless.h"

namespace tavlin::recent_writes {
namespace {

using namespace std::chrono_literals;

struct TempRoot {
  TempRoot() {
    // mkdtemp overwrites the X's in this buffer and returns a pointer into it, so the name must be
    // a mutable string; `path` then keeps its own copy.
    std::string tmpl = (std::filesystem::temp_directory_path() / "rw-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    std::filesystem::create_directories(path + "/documents");
  }
  ~TempRoot() { std::filesystem::remove_all(path); }
  // A failed ASSERT_TRUE returns from this helper only; the calling test carries on.
  void write(const std::string& rel, const std::string& text) const { ASSERT_TRUE(fs::write_file_atomic(path + "/" + rel, text)); }
  std::string path;
};

FileChangePayload modify(const std::string& path) { return {FileChangeKind::Modify, path, {}, {}}; }

class TableTest : public ::testing::Test {
 protected:
  // The table's clock reads this field at each call, so a test moves time by adding to it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000s;
  Table table{[this] { return now; }};
  TempRoot root;
};

TEST_F(TableTest, a_hashed_registration_drops_every_echo_of_that_content_until_it_expires) {
  root.write("documents/a.md", "hello");
  table.register_self_write("documents/a.md", crypto::sha256_hex("hello"));
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  // Checking does not prolong an entry: had this match at 2 s renewed it, the check at 16 s would
  // still succeed, being only 14 s later.
  now += 2s;
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  now += 14s;  // 16 s after the registration
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(TableTest, the_entry_expires_exactly_at_fifteen_seconds) {
  root.write("documents/a.md", "x");
  table.register_self_write("documents/a.md", crypto::sha256_hex("x"));
  now += 15s - 1ns;
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  now += 1ns;
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
}

TEST_F(TableTest, a_one_shot_registration_is_consumed_by_its_first_echo) {
  table.register_self_write("documents/a.md", std::nullopt);
  // No file is written here: without a hash there is no content to compare, and the path alone
  // matches.
  FileChangePayload removed{FileChangeKind::Remove, "documents/a.md", {}, {}};
  EXPECT_TRUE(table.is_self_write_echo(removed, root.path));
  EXPECT_FALSE(table.is_self_write_echo(removed, root.path));
}

TEST_F(TableTest, a_rename_is_matched_on_its_from_path_and_its_to_path) {
  table.register_self_write("documents/old.md", std::nullopt);
  FileChangePayload rename{FileChangeKind::Rename, {}, "documents/old.md", "documents/new.md"};
  EXPECT_TRUE(table.is_self_write_echo(rename, root.path));

  root.write("documents/new.md", "moved");
  table.register_self_write("documents/new.md", crypto::sha256_hex("moved"));
  // The temporary name was never registered, so only the destination path and the content found
  // there can match.
  FileChangePayload over_tmp{FileChangeKind::Rename, {}, "documents/new.md.tavlin-tmp-1", "documents/new.md"};
  EXPECT_TRUE(table.is_self_write_echo(over_tmp, root.path));
}

TEST_F(TableTest, outside_content_unreadable_files_and_upper_case_hashes_are_not_echoes) {
  root.write("documents/a.md", "outside edit");
  table.register_self_write("documents/a.md", crypto::sha256_hex("ours"));
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));

  // This file is never created, so there is nothing to hash and the change counts as foreign.
  table.register_self_write("documents/gone.md", crypto::sha256_hex("x"));
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/gone.md"), root.path));

  // This is the hash of exactly what the file holds, so only the letter case can cause the
  // mismatch.
  std::string upper = crypto::sha256_hex("outside edit");
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  table.register_self_write("documents/a.md", upper);
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
}

TEST_F(TableTest, a_new_registration_replaces_the_old_one_and_clear_empties_the_table) {
  root.write("documents/a.md", "second");
  table.register_self_write("documents/a.md", crypto::sha256_hex("first"));
  table.register_self_write("documents/a.md", crypto::sha256_hex("second"));
  // The size counts paths, not hashes: two registrations of one path make one entry.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  table.clear();
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
}

TEST_F(TableTest, the_echo_of_a_write_is_dropped_after_the_next_write_of_the_file_is_announced) {
  // Two saves of one file in quick succession: the first one's event is checked while the file
  // still holds the first content, though the second save is already registered.
  root.write("documents/a.md", "first");
  table.register_self_write("documents/a.md", crypto::sha256_hex("first"));
  table.register_self_write("documents/a.md", crypto::sha256_hex("second"));
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  root.write("documents/a.md", "second");
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  EXPECT_EQ(table.size(), 1u);

  root.write("documents/a.md", "an outside edit");
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));

  // Each content keeps its own fifteen seconds.
  now += 10s;
  // Registering "third" at 10 s does not renew "first": at 16 s "first" is 16 s old and refused,
  // while "third" is 6 s old and accepted.
  table.register_self_write("documents/a.md", crypto::sha256_hex("third"));
  now += 6s;
  root.write("documents/a.md", "first");
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
  root.write("documents/a.md", "third");
  EXPECT_TRUE(table.is_self_write_echo(modify("documents/a.md"), root.path));

  // A removal announced after a write is still one-shot.
  table.register_self_write("documents/a.md", std::nullopt);
  FileChangePayload removed{FileChangeKind::Remove, "documents/a.md", {}, {}};
  EXPECT_TRUE(table.is_self_write_echo(removed, root.path));
  // The file still holds "third", registered only 6 s ago, so this shows that the nullopt
  // registration discarded the earlier hashes.
  EXPECT_FALSE(table.is_self_write_echo(modify("documents/a.md"), root.path));
}

TEST(FileChangePayloadJson, keys_keep_their_order_and_absent_ones_are_left_out) {
  FileChangePayload rename{FileChangeKind::Rename, {}, "documents/a.md", "documents/b.md"};
  EXPECT_EQ(to_json_text(to_json(rename)), R"({"kind":"rename","from_path":"documents/a.md","to_path":"documents/b.md"})");
  EXPECT_EQ(to_json_text(to_json(modify("documents/x.md"))), R"({"kind":"modify","relative_path":"documents/x.md"})");
}

TEST(RegisterSelfWriteCommand, takes_an_optional_hash_and_answers_null) {
  CommandTable commands;
  register_commands(commands);
  HeadlessApp app(&commands);
  // The table outlives a single test, so it is cleared first to make the count of two exact, and
  // again at the end.
  table().clear();
  auto r = app.call("register_self_write", Json{{"relativePath", "documents/a.md"}, {"contentHash", nullptr}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(app.call("register_self_write", Json{{"relativePath", "documents/b.md"}, {"contentHash", "ab"}}));
  EXPECT_EQ(table().size(), 2u);
  // Unlike the hash, which may be null, the path is required.
  EXPECT_FALSE(app.call("register_self_write", Json::object()));
  table().clear();
}

}  // namespace
}  // namespace tavlin::recent_writes
