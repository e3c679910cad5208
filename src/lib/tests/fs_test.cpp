// The atomic write on real folders: success replaces the whole file and leaves nothing beside
// it; every failure (a full disk, a write error, a missing folder, a folder in the way) keeps
// the old content, removes the temporary file and names the file in its error.
#include <cstdlib>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/fs.h"

namespace tavlin::fs {
namespace {

namespace sfs = std::filesystem;

// Gives each test an empty folder of its own under the system's temporary directory, so a listing
// of it shows exactly what the writes left behind.
class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the path has to be a mutable string and
    // is read back only after the call.
    std::string made = (sfs::temp_directory_path() / "tavlin-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(made.data()), nullptr);
    dir = made;
    sfs::create_directories(dir);
  }
  void TearDown() override { sfs::remove_all(dir); }

  std::string at(const std::string& name) const { return (dir / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // The order of a directory iterator is unspecified; sorting lets the tests compare with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }

  sfs::path dir;
};

TEST_F(AtomicWriteTest, a_write_replaces_the_whole_file_and_leaves_nothing_beside_it) {
  // The first text is longer than the second, so a write over the old bytes that did not shorten
  // the file would leave a visible tail.
  ASSERT_TRUE(write_file_atomic(at("a.md"), "a longer first version"));
  // The length 9 is given because the text has a zero byte inside (3 + 1 + 5); without it the
  // string would end after "new".
  ASSERT_TRUE(write_file_atomic(at("a.md"), std::string("new\0bytes", 9)));
  EXPECT_EQ(*read_file(at("a.md")), std::string("new\0bytes", 9));
  ASSERT_TRUE(write_file_atomic(at("empty.json"), ""));
  EXPECT_EQ(*read_file(at("empty.json")), "");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.md", "empty.json"}));
}

TEST_F(AtomicWriteTest, a_write_that_refuses_to_replace_creates_new_files_only) {
  ASSERT_TRUE(write_file_atomic(at("new.pdf"), "first", 0644, Existing::Refuse));
  auto again = write_file_atomic(at("new.pdf"), "second", 0644, Existing::Refuse);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "cannot write " + at("new.pdf") + ": File exists");
  EXPECT_EQ(*read_file(at("new.pdf")), "first");
  EXPECT_EQ(names(), (std::vector<std::string>{"new.pdf"}));
}

// Restores the file-size limit and the signal it raises when a test lowered them.
struct FileSizeLimit {
  // The signal is ignored before the limit is lowered: by default SIGXFSZ ends the process, while
  // with it ignored the write fails with "File too large". Only the soft limit changes, so the
  // destructor can raise it again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved);
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // Undoes the steps in reverse, so the signal gets its old handling back only once the limit is
  // restored.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  rlimit saved{};
  void (*previous)(int) = SIG_DFL;
};

TEST_F(AtomicWriteTest, a_failed_write_keeps_the_old_file_and_removes_its_temporary_file) {
  struct Case {
    const char* name;
    std::string target;
    std::function<void()> arrange;  // runs after the old file is in place
    // Compared as a prefix, so a row may leave out the system's reason, as the "cannot replace"
    // row does.
    std::string error;
    // True when the target exists with the content "old" before the write and must still hold it
    // afterwards.
    bool old_kept = true;
  } cases[] = {
      {"a write error (file-size limit)", "a.md", [] {}, "cannot write " + at("a.md") + ": File too large"},
      {"a missing folder", "missing/a.md", [] {}, "cannot write " + at("missing/a.md") + ": No such file or directory",
       false},
      {"a folder in the way", "taken", [this] { sfs::create_directories(dir / "taken/inner"); },
       "cannot replace " + at("taken") + ": ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sfs::remove_all(dir);
    sfs::create_directories(dir);
    if (c.old_kept) ASSERT_TRUE(write_file_atomic(at(c.target), "old"));
    c.arrange();
    // Taken after the arrangement and compared at the end: a temporary file left behind would show
    // as an extra name.
    auto before = names();
    Status status;
    {
      // The case's name picks the limit: with the word "limit" in it the soft limit is 1024 bytes,
      // far below the 65536 written. Renaming that case changes what it tests. The block ends the
      // limit before the checks below read files and report.
      FileSizeLimit limit(std::string(c.name).find("limit") != std::string::npos ? 1024 : RLIM_INFINITY);
      status = write_file_atomic(at(c.target), std::string(64 * 1024, 'n'));
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
    if (c.old_kept) EXPECT_EQ(*read_file(at(c.target)), "old");
    EXPECT_EQ(names(), before);
  }
}

// A really full disk: a small tmpfs mounted in a private mount namespace of a child process
// (needs root; skipped elsewhere). Exit codes: 0 passed, 77 cannot mount, others a failed step.
TEST_F(AtomicWriteTest, a_full_disk_keeps_the_old_file_and_reports_no_space) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Sends text to the parent, which reports it; the cast and the negation discard the result of
    // write without a warning.
    auto say = [&](const std::string& text) { (void)!::write(pipe_fds[1], text.data(), text.size()); };
    // The order matters: the child first gets its own mount namespace, then makes its mounts
    // private so that nothing spreads to the parent's, and only then covers the test folder with
    // the tmpfs. The child leaves with _exit, which skips the exit handlers and buffered output
    // copied from the test process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    std::string target = (dir / "a.md").string();
    if (!write_file_atomic(target, "old")) ::_exit(2);
    // 1 MiB cannot fit in the 64 KiB file system, so the write must run out of space.
    auto status = write_file_atomic(target, std::string(1024 * 1024, 'n'));
    if (status) ::_exit(3);
    // Sent before the remaining checks, so the parent has the message even when one of them fails.
    say(status.error());
    auto kept = read_file(target);
    if (!kept || *kept != "old") ::_exit(4);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : sfs::directory_iterator(dir)) ++entries;
    // One entry means just a.md is left, with no temporary file beside it.
    if (entries != 1) ::_exit(5);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[512];
  // The loop ends when the child's copy of the write end closes, which is why the parent has
  // closed its own. Reading comes before waitpid, so the child cannot hang on a full pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  // A child killed by a signal has no exit code to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(wstatus));
  if (WEXITSTATUS(wstatus) == 77) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << message;
  EXPECT_EQ(message, "cannot write " + (dir / "a.md").string() + ": No space left on device");
}

}  // namespace
}  // namespace tavlin::fs
