/*
 * Checks the support link as finished text and the system version as read from a file. The link
 * tests pass in their own version function and log folder, so the result does not depend on the
 * machine. The version test writes small os-release files into a private folder and reads them
 * back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/support.h"

namespace tavlin::support {
namespace {

TEST(SupportMail, subject_and_body_are_encoded_byte_by_byte) {
  auto url = build_support_mailto_with([]() -> Result<std::string> { return std::string("Debian 12"); },
                                       "~/.local/state/com.prask.tavlin/logs/");
  // The long dash in the subject is three bytes in UTF-8, hence %E2%80%94. Each label is padded to
  // 16 characters, so "Logs:" is followed by eleven %20.
  EXPECT_EQ(url,
            "mailto:support@morva.app?subject=Morva%20support%20%E2%80%94%20v0%2E1%2E8"
            "&body=Morva%20version%3A%20%200%2E1%2E8%0A"
            "Linux%20version%3A%20%20Debian%2012%0A"
            "Logs%3A%20%20%20%20%20%20%20%20%20%20%20%7E%2F%2Elocal%2Fstate%2Fcom%2Eprask%2Etavlin%2Flogs%2F%0A"
            "%0ADescribe%20the%20problem%3A%0A");
}

TEST(SupportMail, an_unreadable_system_version_reads_unknown) {
  auto url = build_support_mailto_with([]() -> Result<std::string> { return Err("os-release read failed: gone"); },
                                       "~/logs/");
  // Including the encoded newline proves that the value is "unknown" and nothing more, without the
  // error text.
  EXPECT_NE(url.find("Linux%20version%3A%20%20unknown%0A"), std::string::npos);
}

TEST(SupportMail, system_version_comes_from_os_release_pretty_name) {
  // A folder of this test's own: a fixed name in the shared temporary folder may be another
  // user's file, which this test could neither write nor remove.
  struct OwnFolder {
    std::string path = ::testing::TempDir() + "/tavlin-support-XXXXXX";
    OwnFolder() {
      // An empty path tells the destructor to remove nothing and makes the assertion below fail.
      if (!::mkdtemp(path.data())) path.clear();
    }
    ~OwnFolder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } folder;
  ASSERT_FALSE(folder.path.empty());
  std::string path = folder.path + "/os-release";
  std::ofstream(path) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  auto v = read_system_version(path);
  ASSERT_TRUE(v.ok()) << v.error();
  // Only the beginning is compared, because the kernel release differs between machines.
  EXPECT_EQ(v->rfind("Debian GNU/Linux 12 (bookworm), kernel ", 0), 0u);
  // Opening the file again empties it, so the earlier PRETTY_NAME line is gone.
  std::ofstream(path) << "NAME=x\n";
  EXPECT_FALSE(read_system_version(path).ok());
  EXPECT_FALSE(read_system_version(path + ".missing").ok());
}

}  // namespace
}  // namespace tavlin::support
