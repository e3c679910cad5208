/*
 * Checks which folders are searched for the pdfium library, how loading moves through a list of
 * them, and that a bound engine is reused. The tests steer the search through an environment
 * variable, which a scoped guard sets and restores, and through scratch folders that remove
 * themselves. The variable belongs to the whole process, so guards must end in the reverse order
 * of their creation. The last two tests need a real library that can be loaded.
 */
#include "pdf/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavlin::pdf {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavlin-pdf-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, not a temporary's
    // c_str().
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string resources_dir() {
  const char* dir = std::getenv("TAVLIN_RESOURCES_DIR");
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return dir ? dir : "";
}

// Sets or clears TAVLIN_RESOURCES_DIR for one test and puts the old value back.
class ResourcesEnv {
 public:
  explicit ResourcesEnv(const char* value) {
    // Copied before setenv runs, since changing the variable may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("TAVLIN_RESOURCES_DIR")) saved_ = old;
    if (value)
      setenv("TAVLIN_RESOURCES_DIR", value, 1);
    else
      unsetenv("TAVLIN_RESOURCES_DIR");
  }
  ~ResourcesEnv() {
    if (saved_)
      setenv("TAVLIN_RESOURCES_DIR", saved_->c_str(), 1);
    else
      unsetenv("TAVLIN_RESOURCES_DIR");
  }

 private:
  // Empty when the variable was not set at all, which the destructor restores by unsetting it; a
  // variable set to an empty text is kept as such.
  std::optional<std::string> saved_;
};

TEST(Engine, candidate_folders_start_with_the_resources_folder_from_the_environment) {
  // Held in an optional so that the guard can be ended halfway through the test, before the second
  // one saves the value it finds.
  std::optional<ResourcesEnv> env(std::in_place, "/opt/morva/resources");
  std::vector<std::string> folders = pdfium_candidate_folders();
  const std::string exe_dir = fs::read_symlink("/proc/self/exe").parent_path().string();
  const std::string parent = fs::path(exe_dir).parent_path().string();
  // Stops the test before the indexing below could run past the end; further folders may follow
  // these six.
  ASSERT_GE(folders.size(), 6u);
  EXPECT_EQ(folders[0], "/opt/morva/resources/libs");
  EXPECT_EQ(folders[1], "/opt/morva/resources");
  EXPECT_EQ(folders[2], exe_dir + "/resources/libs");
  EXPECT_EQ(folders[3], exe_dir + "/resources");
  EXPECT_EQ(folders[4], parent + "/resources/libs");
  EXPECT_EQ(folders[5], parent + "/resources");

  env.reset();
  ResourcesEnv unset(nullptr);
  EXPECT_EQ(pdfium_candidate_folders().front(), exe_dir + "/resources/libs");
}

TEST(Engine, the_installed_trees_library_folder_is_searched_from_the_program_and_from_its_helpers) {
  ResourcesEnv unset(nullptr);
  const auto contains = [](const std::vector<std::string>& folders, const std::string& folder) {
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
  };
  // bin/morva, and the PDF worker that lib/morva holds beside the engine.
  for (const std::string exe_dir : {"/opt/moved prefix/bin", "/opt/moved prefix/lib/morva"}) {
    // Passing the program's folder makes the result independent of where the test binary lies.
    const auto folders = pdfium_candidate_folders(exe_dir);
    EXPECT_TRUE(contains(folders, "/opt/moved prefix/lib/morva")) << exe_dir;
    // From lib/morva the parent is lib, so adding lib/morva to the parent would give this doubled
    // path.
    EXPECT_FALSE(contains(folders, "/opt/moved prefix/lib/lib/morva")) << exe_dir;
  }
  // Only a folder that is the installed tree's own counts as it.
  EXPECT_FALSE(contains(pdfium_candidate_folders("/opt/moved prefix/lib/morvax"), "/opt/moved prefix/lib/morvax"));
}

TEST(Engine, a_library_found_nowhere_names_every_folder_searched_in_order) {
  TempDir empty;
  // The libs folder is never created, so the search meets both a missing folder and an existing
  // one without the library.
  const std::string a = (empty.path() / "libs").string(), b = empty.path().string();
  auto api = load_pdfium({a, b, "/nonexistent/libs"});
  ASSERT_FALSE(api.ok());
  const std::string prefix = "could not bind pdfium (looked in [\"" + a + "\", \"" + b + "\", \"/nonexistent/libs\"]): ";
  // Only the start is compared, because the text after it comes from the loader.
  EXPECT_EQ(api.error().substr(0, prefix.size()), prefix) << api.error();
  // The loader's own reason for the last try, by the bare file name.
  EXPECT_NE(api.error().find("libpdfium.so"), std::string::npos) << api.error();
}

TEST(Engine, a_broken_copy_is_passed_over_for_the_next_folder) {
  TempDir broken;
  { std::ofstream(broken.path() / kPdfiumLibraryName) << "not a shared library"; }
  const std::string good = resources_dir() + "/libs";
  ASSERT_TRUE(fs::exists(good + "/" + kPdfiumLibraryName)) << "the build copies the engine to " << good;
  // The broken copy comes first, so success shows that a failed load does not end the search.
  auto api = load_pdfium({broken.path().string(), good});
  ASSERT_TRUE(api.ok()) << api.error();
  EXPECT_NE(api->FPDF_LoadCustomDocument, nullptr);
  EXPECT_NE(api->FPDFText_GetCharBox, nullptr);
}

TEST(Engine, the_engine_is_bound_once_and_kept) {
  // This call has to come before the variable is changed, so that the first search still sees the
  // real resources folder.
  auto first = pdfium();
  ASSERT_TRUE(first.ok()) << first.error();
  // Nothing is searched again: a resources folder that no longer holds the library is not consulted.
  ResourcesEnv elsewhere("/nonexistent");
  auto second = pdfium();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace tavlin::pdf
