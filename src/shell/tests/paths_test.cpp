/*
 * Checks which Documents folder the path functions pick for the contents of user-dirs.dirs. The
 * fixture gives each test a temporary HOME and unsets XDG_CONFIG_HOME, so the file written under
 * `.config` there is the one that counts. The test then runs a table of file contents through both
 * functions, and TearDown puts the two variables back and deletes the folder.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

// A fresh home with its own config folder for one test; the old variables come back after.
class FreshHome : public ::testing::Test {
 protected:
  void SetUp() override {
    save("HOME");
    save("XDG_CONFIG_HOME");
    // mkdtemp writes the final name over the six X's, so it needs a string it can change; `made`
    // holds the real path afterwards.
    std::string made = (std::filesystem::temp_directory_path() / "tavlin-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    root_ = made;
    std::filesystem::create_directories(root_ / "home" / ".config");
    setenv("HOME", (root_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(root_);
  }
  void save(const char* name) {
    const char* v = std::getenv(name);
    // The value is copied because a later setenv may invalidate getenv's pointer. nullopt keeps
    // "unset" apart from "set but empty", and TearDown treats the two differently.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  void write_user_dirs(const std::string& body) {
    std::ofstream(root_ / "home" / ".config" / "user-dirs.dirs") << body;
  }
  std::string home() const { return (root_ / "home").string(); }

  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(FreshHome, documents_folder_follows_the_desktops_user_folders) {
  struct Case {
    const char* user_dirs;  // nullptr: no user-dirs.dirs at all
    std::string expected;   // under the home
  };
  const Case cases[] = {
      {nullptr, "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/Dokumente"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Mes documents/\"\n", "/Mes documents"},
      // Pointing at the home itself means no Documents folder: the usual one is used.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/Documents"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/Documents"},
  };
  for (const auto& c : cases) {
    // Without this, a row with no file would read the one left by the row before it.
    std::filesystem::remove(root_ / "home" / ".config" / "user-dirs.dirs");
    if (c.user_dirs) write_user_dirs(c.user_dirs);
    SCOPED_TRACE(c.user_dirs ? c.user_dirs : "(none)");
    EXPECT_EQ(tavlin::paths::documents_dir(), home() + c.expected);
    EXPECT_EQ(tavlin::paths::default_workspace_parent(), home() + c.expected + "/Morva");
  }
}

}  // namespace
