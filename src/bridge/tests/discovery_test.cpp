// The discovery file and the start-up, on real folders.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "bridge/discovery.h"
#include "bridge/tests/harness.h"
#include "lib/fs.h"

namespace tavlin::bridge::testing {
namespace {

// Starts a bridge inside a temporary data folder and then checks what is left on disk: the path,
// the exact text, the permission bits and the inode of the discovery file. The fixture points
// XDG_DATA_HOME at that folder, and start() fills port_ and state_, so a test calls it before
// reading either. The last two tests need no bridge and call the path and text functions directly.
// Modes are read with lstat, so a link would show its own mode, and the mask drops the file type
// to let 0600 compare exactly.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(BridgeTest, start_writes_a_private_compact_descriptor_and_exit_removes_it) {
  start();
  const std::string path = dir_ + "/tavlin/bridge.json";
  EXPECT_EQ(bridge_json_path(), path);
  auto text = fs::read_file(path);
  ASSERT_TRUE(text.ok());
  const std::string& token = state_->token();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The whole text is compared, so key order and the absence of spaces count too. The pid is this
  // process's own because the bridge runs inside the test.
  EXPECT_EQ(*text, R"({"port":)" + std::to_string(port_) + R"(,"token":")" + token + R"(","version":"0.1.8","pid":)" +
                       std::to_string(::getpid()) + "}");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir_ + "/tavlin"), 0700u);

  shutdown_cleanup();
  EXPECT_FALSE(fs::exists(path));
  shutdown_cleanup();  // already gone: nothing to do
}

TEST_F(BridgeTest, an_earlier_file_is_rewritten_in_place_and_made_private) {
  ASSERT_TRUE(fs::create_directories(dir_ + "/tavlin", 0755).ok());
  const std::string path = dir_ + "/tavlin/bridge.json";
  {
    std::ofstream old(path);
    // The filler is longer than a descriptor and its letter occurs in no key or hex token, so a
    // rewrite that failed to truncate would leave an x behind.
    old << std::string(500, 'x');
  }
  ::chmod(path.c_str(), 0644);
  struct stat before {};
  ::stat(path.c_str(), &before);
  start();
  struct stat after {};
  ::stat(path.c_str(), &after);
  // An equal inode shows that the existing file was written to, not replaced by a rename.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(fs::read_file(path)->find('x'), std::string::npos);
}

TEST_F(BridgeTest, a_link_at_the_discovery_path_is_not_followed) {
  ASSERT_TRUE(fs::create_directories(dir_ + "/tavlin", 0700).ok());
  const std::string target = dir_ + "/elsewhere.txt";
  {
    std::ofstream t(target);
    t << "keep";
  }
  ASSERT_EQ(::symlink(target.c_str(), (dir_ + "/tavlin/bridge.json").c_str()), 0);
  // Called directly because start() asserts success, and here the start has to fail.
  auto started = start_bridge(*app_, kVersion, short_waits());
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, BridgeStartError::Kind::Write);
  EXPECT_EQ(started.error().text().rfind("failed to write bridge.json: ", 0), 0u) << started.error().text();
  EXPECT_EQ(*fs::read_file(target), "keep");
  // The state stays registered although nothing listens.
  auto snap = app_->call("bridge_status_snapshot");
  EXPECT_EQ((*snap)["running"], true);
}

TEST(DiscoveryPath, falls_back_to_the_working_folder_without_a_home) {
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(bridge_json_path(), ".tavlin-bridge.json");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(bridge_json_path(), "/home/someone/.local/share/tavlin/bridge.json");
}

TEST(Descriptor, is_compact_in_key_order) {
  EXPECT_EQ(descriptor_json({8080, "ab", "0.1.8", 42}), R"({"port":8080,"token":"ab","version":"0.1.8","pid":42})");
}

}  // namespace
}  // namespace tavlin::bridge::testing
