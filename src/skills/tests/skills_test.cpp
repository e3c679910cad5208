// The skills folder listing, called directly and through tavlin-cmd as a developer runs it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/json.h"
#include "skills/skills.h"

namespace tavlin::skills {
namespace {

namespace stdfs = std::filesystem;

// A folder of its own for one test, removed with its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "/skills-XXXXXX";
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken permissions away from the folder, and remove_all could not enter it
    // without them. Errors go to `ec` because a destructor must not throw.
    stdfs::permissions(path_, stdfs::perms::owner_all, stdfs::perm_options::add, ec);
    stdfs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Returns a plain string, and `/` binds tighter than `+`, so `"x " + root / "a" + " y"` joins
  // the path first and then the text around it.
  std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

void write(const std::string& path, const std::string& text) {
  stdfs::create_directories(stdfs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An empty text means the file is left out, not that an empty file is written. The folder itself
// is made in either case.
void make_skill(const std::string& dir, const std::string& manifest, const std::string& md) {
  stdfs::create_directories(dir);
  if (!manifest.empty()) write(dir + "/tavlin.skill.json", manifest);
  if (!md.empty()) write(dir + "/SKILL.md", md);
}

// Leaves the default unset, so a test whose override was wrongly ignored would get an error
// instead of touching a real folder.
SkillsDirSource with_override(const std::string& value) { return {value, std::nullopt}; }

// Eight entries go in: three come back as skills, three as errors, and the hidden folder and the
// plain file appear in neither list.
TEST(SkillsFolder, lists_skill_folders_in_byte_order_and_reports_broken_ones) {
  TempDir root;
  make_skill(root / "b-skill", "{\"id\":\"b-skill\"}", "b body");
  make_skill(root / "a-skill", "{\"id\":\"a-skill\"}", "a body");
  make_skill(root / "B-skill", "{\"id\":\"B-skill\"}", "B body");
  make_skill(root / ".hidden-skill", "{}", "hidden");
  write(root / "plain-file.txt", "not a skill");
  make_skill(root / "no-md", "{\"id\":\"no-md\"}", "");
  make_skill(root / "empty", "", "");
  // The byte 0xFF never occurs in UTF-8. The file can be read, so this reaches the encoding check
  // and not a missing-file error.
  make_skill(root / "bad-utf8", "{}", std::string("\xff\xfe", 2));

  auto listed = list_installed_skills(with_override(root.path()));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->root, root.path());
  ASSERT_EQ(listed->folders.size(), 3u);
  // 'B' is 0x42 and 'a' is 0x61, so "B-skill" sorts ahead of "a-skill"; an order that ignores case
  // would put it next to "b-skill".
  EXPECT_EQ(listed->folders[0].folder_id, "B-skill");
  EXPECT_EQ(listed->folders[1].folder_id, "a-skill");
  EXPECT_EQ(listed->folders[2].folder_id, "b-skill");
  EXPECT_EQ(listed->folders[1].manifest_json, "{\"id\":\"a-skill\"}");
  EXPECT_EQ(listed->folders[1].skill_md, "a body");
  EXPECT_EQ(listed->folders[1].source_path, root / "a-skill");

  ASSERT_EQ(listed->errors.size(), 3u);
  // Errors come in directory order, so each is recognised by its id and not by its position. Only
  // the start of the reason is compared, as the rest is the read error's own text.
  for (const auto& e : listed->errors) {
    EXPECT_EQ(e.source_path, root / e.folder_id);
    if (e.folder_id == "no-md") {
      EXPECT_EQ(e.reason.rfind("missing SKILL.md: ", 0), 0u) << e.reason;
    } else if (e.folder_id == "empty") {
      // Only the first missing file is reported.
      EXPECT_EQ(e.reason.rfind("missing tavlin.skill.json: ", 0), 0u) << e.reason;
    } else {
      EXPECT_EQ(e.folder_id, "bad-utf8");
      EXPECT_EQ(e.reason.rfind("missing SKILL.md: ", 0), 0u) << e.reason;
    }
  }
}

TEST(SkillsFolder, a_linked_skill_folder_is_followed) {
  TempDir root, elsewhere;
  make_skill(elsewhere / "real", "{}", "body");
  stdfs::create_directory_symlink(elsewhere / "real", root / "linked");
  auto listed = list_installed_skills(with_override(root.path()));
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->folders.size(), 1u);
  // The id is the link's own name, not "real", the name of the folder it leads to.
  EXPECT_EQ(listed->folders[0].folder_id, "linked");
}

TEST(SkillsFolder, whole_folder_failures_are_one_error_text) {
  TempDir home;
  write(home / "a-file", "x");
  struct Case {
    SkillsDirSource source;
    std::string error;
  };
  // The rows cover an override that is a file, an override that is missing, a default that is a
  // file, and no folder at all. The blanks around the second path must not show up in its message,
  // which proves that the trimmed path is the one reported.
  const Case cases[] = {
      {with_override(home / "a-file"),
       "TAVLIN_SKILLS_DIR points at " + home / "a-file" + ", but it is not a directory. Update or remove the override."},
      {with_override("  " + home / "nothing" + "\t"),
       "TAVLIN_SKILLS_DIR points at " + home / "nothing" +
           ", but that directory does not exist. Create it, update it, or remove the override."},
      {{std::nullopt, home / "a-file"}, home / "a-file" + " exists but is not a directory. Delete or rename it and rescan."},
      {{std::nullopt, std::nullopt}, "app_local_data_dir() failed: unknown path"},
  };
  for (const auto& c : cases) {
    auto listed = list_installed_skills(c.source);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), c.error);
  }
  // Neither override failure falls back to (or creates) a default folder.
  EXPECT_FALSE(stdfs::exists(home / "nothing"));
}

TEST(SkillsFolder, a_blank_override_uses_the_default_folder_and_creates_it) {
  TempDir home;
  // None of the folders between `home` and this path exist yet, so the call has to create the
  // parents too.
  std::string def = home / "data/com.prask.tavlin/skills";
  auto listed = list_installed_skills({"   ", def});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->root, def);
  EXPECT_TRUE(listed->folders.empty());
  EXPECT_TRUE(listed->errors.empty());
  EXPECT_TRUE(stdfs::is_directory(def));
}

TEST(SkillsFolder, an_unlistable_folder_fails_with_its_reason) {
  // Root can list a folder whatever its mode, so the expected failure would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir root;
  // With mode 0 the folder can still be examined through its parent, so it passes the directory
  // check and fails only when it is opened for listing.
  stdfs::create_directory(root / "locked");
  ::chmod((root / "locked").c_str(), 0);
  auto listed = list_installed_skills(with_override(root / "locked"));
  ::chmod((root / "locked").c_str(), 0700);
  // The mode is restored before the first assertion, because a failed ASSERT leaves the test at
  // once and would skip it.
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "failed to read skills dir " + root / "locked" + ": Permission denied (os error 13)");
}

TEST(SkillsFolder, the_result_keys_are_camel_case_in_order) {
  ListInstalledSkillsResult r{"/s", {{"a", "{}", "md", "/s/a"}}, {{"b", "/s/b", "missing SKILL.md: x"}}};
  // Compares the whole text, since looking keys up in a parsed object would not notice a change in
  // their order.
  EXPECT_EQ(to_json_text(to_json(r)),
            R"({"root":"/s","folders":[{"folderId":"a","manifestJson":"{}","skillMd":"md","sourcePath":"/s/a"}],)"
            R"("errors":[{"folderId":"b","sourcePath":"/s/b","reason":"missing SKILL.md: x"}]})");
}

// ---- through tavlin-cmd ----

struct CmdOutput {
  // Stays -1 when the command could not be started; run_cmd also gives -1 when it did not exit
  // normally.
  int status = -1;
  std::string out;
};

// `env` is pasted into a shell command as NAME='value' pairs, so callers quote the values
// themselves. Both variables are unset first, which keeps the developer's own settings out, and
// the pairs then set what the test wants. HOME is inherited unless a pair replaces it. Standard
// error is discarded, so `out` holds only standard output.
CmdOutput run_cmd(const std::string& env) {
  std::string command = "env -u TAVLIN_SKILLS_DIR -u XDG_DATA_HOME " + env + " " TAVLIN_CMD " list_installed_skills '{}' 2>/dev/null";
  CmdOutput r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int raw = ::pclose(p);
  // pclose gives a wait status, not an exit code; on Linux an exit code of 1 arrives as 256 and is
  // unpacked here.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // Drops just the one newline that ends the output, so tests can compare the text exactly.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

TEST(SkillsCommand, tavlin_cmd_lists_the_folder_named_by_the_variable) {
  TempDir root;
  make_skill(root / "b-skill", "{\"id\":\"b-skill\"}", "# B\n");
  make_skill(root / "a-skill", "{\"id\":\"a-skill\"}", "# A\n");
  make_skill(root / "broken", "{}", "");
  auto r = run_cmd("TAVLIN_SKILLS_DIR='" + root.path() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  auto json = parse_json(r.out);
  ASSERT_TRUE(json.ok()) << r.out;
  EXPECT_EQ((*json)["root"], root.path());
  ASSERT_EQ((*json)["folders"].size(), 2u);
  EXPECT_EQ((*json)["folders"][0]["folderId"], "a-skill");
  // The newline at the end of the file survives the trip through JSON, which shows that the text
  // is not trimmed.
  EXPECT_EQ((*json)["folders"][0]["skillMd"], "# A\n");
  EXPECT_EQ((*json)["folders"][1]["folderId"], "b-skill");
  ASSERT_EQ((*json)["errors"].size(), 1u);
  EXPECT_EQ((*json)["errors"][0]["folderId"], "broken");
  EXPECT_EQ((*json)["errors"][0]["reason"].get<std::string>().rfind("missing SKILL.md: ", 0), 0u);
}

TEST(SkillsCommand, tavlin_cmd_creates_the_default_folder_on_a_fresh_home) {
  TempDir home;
  auto r = run_cmd("HOME='" + home.path() + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string def = home / ".local/share/com.prask.tavlin/skills";
  // An exact comparison also fixes the key order and shows that empty lists are written as [] and
  // not left out.
  EXPECT_EQ(r.out, "{\"root\":\"" + def + "\",\"folders\":[],\"errors\":[]}");
  EXPECT_TRUE(stdfs::is_directory(def));

  // The XDG data folder, when set, is where the default lives.
  auto x = run_cmd("HOME='" + home.path() + "' XDG_DATA_HOME='" + home / "xdg" + "'");
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(x.out, "{\"root\":\"" + home / "xdg/com.prask.tavlin/skills" + "\",\"folders\":[],\"errors\":[]}");
}

TEST(SkillsCommand, tavlin_cmd_answers_a_bad_override_with_its_error_text) {
  TempDir home;
  write(home / "file", "x");
  auto file = run_cmd("HOME='" + home.path() + "' TAVLIN_SKILLS_DIR='" + home / "file" + "'");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.out, "TAVLIN_SKILLS_DIR points at " + home / "file" + ", but it is not a directory. Update or remove the override.");
  auto missing = run_cmd("HOME='" + home.path() + "' TAVLIN_SKILLS_DIR='" + home / "gone" + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "TAVLIN_SKILLS_DIR points at " + home / "gone" +
                             ", but that directory does not exist. Create it, update it, or remove the override.");
  // The default folder would lie under `.local`, so its absence shows that neither bad override
  // fell back to creating it.
  EXPECT_FALSE(stdfs::exists(home / ".local"));
}

}  // namespace
}  // namespace tavlin::skills
