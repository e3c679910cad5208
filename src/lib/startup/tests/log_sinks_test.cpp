/*
 * Checks the log sinks at two levels: the file sink alone, then the installed logger with its
 * filter and several sinks. The file cases write lines of an exact length into a temporary folder
 * and compare file sizes around the limit, 40,000 bytes unless the test passes its own. The logger
 * is shared by the whole process, so those cases uninstall it and reset the filter and TAVLIN_LOG
 * when they end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lib/headless.h"
#include "lib/log.h"
#include "lib/startup/startup.h"

namespace tavlin {
namespace {

namespace fsys = std::filesystem;

// Owns a folder under /tmp and deletes it with its contents. Declare it before a sink that writes
// into it, so that the sink is destroyed first.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/tavlin-log-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { fsys::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Measures the line with an empty message, then pads the message with 'x' to reach `length`. The
// time is set before measuring, so the prefix is the same in both lines. `length` must be at least
// the prefix length: the subtraction is unsigned and would wrap to a huge size.
log::Record record_with_common_line_of(std::size_t length) {
  log::Record r;
  r.level = log::Level::Info;
  r.target = "t";
  r.time = std::chrono::system_clock::now();
  std::size_t base = log::common_line(r).size();
  r.message = std::string(length - base, 'x');
  return r;
}

// The sink adds the newline, so the file grows by common_length + 1 bytes.
void write_line(log::Sink& sink, std::size_t common_length) {
  auto r = record_with_common_line_of(common_length);
  sink.write(r, log::common_line(r));
}

TEST(LogFile, a_file_that_is_full_at_start_is_started_afresh) {
  // A file is full once it has reached the limit: 39,999 bytes are kept, 40,000 are not. The sizes
  // are checked before anything is written, so the decision belongs to opening the sink.
  struct Case {
    std::size_t existing;
    bool kept;
  } cases[] = {{0, true}, {39'999, true}, {40'000, false}, {50'000, false}};
  for (const auto& c : cases) {
    TempFolder dir;
    std::string path = dir.path() + "/Morva.log";
    std::ofstream(path) << std::string(c.existing, 'a');
    auto sink = log::make_file_sink(dir.path(), "Morva.log");
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ(fsys::file_size(path), c.kept ? c.existing : 0u) << c.existing;
  }
}

TEST(LogFile, a_line_that_would_pass_the_limit_replaces_the_file) {
  TempFolder dir;
  std::string path = dir.path() + "/Morva.log";
  std::ofstream(path) << std::string(39'970, 'a');
  auto sink = log::make_file_sink(dir.path(), "Morva.log");
  ASSERT_TRUE(sink);
  write_line(**sink, 39);  // 39 + newline = 40 bytes: 40,010 would pass the limit
  std::string content = read_all(path);
  EXPECT_EQ(content.size(), 40u);
  // The new line holds no 'a', so finding one would mean that old content survived.
  EXPECT_EQ(content.find('a'), std::string::npos);
  EXPECT_EQ(content.back(), '\n');
  // The full file is the one old copy.
  EXPECT_EQ(read_all(path + ".1"), std::string(39'970, 'a'));
}

TEST(LogFile, only_one_old_copy_is_kept_and_both_files_are_private) {
  TempFolder dir;
  std::string path = dir.path() + "/Morva.log";
  std::ofstream(path) << "older";
  fsys::permissions(path, fsys::perms::owner_read | fsys::perms::owner_write | fsys::perms::group_read |
                              fsys::perms::others_read);
  // The third argument replaces the default limit with 100 bytes, so a single line of 99 plus its
  // newline fills the file.
  auto sink = log::make_file_sink(dir.path(), "Morva.log", 100);
  ASSERT_TRUE(sink);
  write_line(**sink, 99);  // 105 would pass 100: "older" becomes the old copy
  write_line(**sink, 99);  // again: the first line becomes the old copy, "older" is gone
  EXPECT_EQ(fsys::file_size(path), 100u);
  EXPECT_EQ(fsys::file_size(path + ".1"), 100u);
  EXPECT_FALSE(fsys::exists(path + ".2"));
  for (const auto& file : {path, path + ".1"}) {
    // The mask drops the owner's bits; what must be zero is any right of the group or of others.
    auto perms = fsys::status(file).permissions();
    EXPECT_EQ(perms & (fsys::perms::group_all | fsys::perms::others_all), fsys::perms::none) << file;
  }
}

TEST(LogFile, lines_fill_the_file_up_to_the_limit_exactly) {
  TempFolder dir;
  std::string path = dir.path() + "/Morva.log";
  std::ofstream(path) << std::string(39'960, 'a');
  auto sink = log::make_file_sink(dir.path(), "Morva.log");
  ASSERT_TRUE(sink);
  // 39,960 + 40 is 40,000: a write may reach the limit but not pass it. The next one would make
  // 40,040.
  write_line(**sink, 39);  // exactly 40,000: kept
  EXPECT_EQ(fsys::file_size(path), 40'000u);
  write_line(**sink, 39);  // full: replaced by this line alone
  EXPECT_EQ(fsys::file_size(path), 40u);
}

TEST(LogFile, a_line_longer_than_the_limit_is_still_written_to_an_empty_file) {
  TempFolder dir;
  auto sink = log::make_file_sink(dir.path(), "Morva.log", 100);
  ASSERT_TRUE(sink);
  // 150 + 1 bytes pass the limit of 100 even in an empty file. Replacing the file could not make
  // room, so the limit gives way and the line is kept whole.
  write_line(**sink, 150);
  EXPECT_EQ(fsys::file_size(dir.path() + "/Morva.log"), 151u);
}

TEST(LogFile, the_folder_is_made_with_its_parents_and_a_blocked_folder_is_a_clear_error) {
  TempFolder dir;
  auto nested = log::make_file_sink(dir.path() + "/a/b/logs", "Morva.log");
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_TRUE(fsys::exists(dir.path() + "/a/b/logs/Morva.log"));

  // A regular file stands where a parent folder is needed, so creating the folder must fail, and
  // the error has to name the path.
  std::ofstream(dir.path() + "/file") << "x";
  auto blocked = log::make_file_sink(dir.path() + "/file/logs", "Morva.log");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("cannot create the log folder"), std::string::npos) << blocked.error();
  EXPECT_NE(blocked.error().find(dir.path() + "/file"), std::string::npos) << blocked.error();
}

class InstalledLogger : public ::testing::Test {
 protected:
  // Undoes the process-wide settings, so that one test's filter or variable does not decide what
  // the next one logs.
  void TearDown() override {
    log::uninstall();
    log::set_filter(nullptr);
    unsetenv("TAVLIN_LOG");
  }
};

TEST_F(InstalledLogger, the_log_level_variable_decides_which_records_are_kept) {
  struct Case {
    const char* variable;  // nullptr: unset
    bool debug_kept, info_kept, warn_kept;
  };
  // Unset and unreadable values both act as info. In "off,tavlin_lib=debug" the named target beats
  // the bare level, and it covers "tavlin_lib::bridge" because that lies below it.
  for (const Case& c : {Case{nullptr, false, true, true}, Case{"debug", true, true, true},
                        Case{"warn", false, false, true}, Case{"off,tavlin_lib=debug", true, true, true},
                        Case{"not a level", false, true, true}}) {
    TempFolder dir;
    if (c.variable) setenv("TAVLIN_LOG", c.variable, 1);
    else unsetenv("TAVLIN_LOG");
    // The variable is set before the filter is cleared and logging is set up, so both steps see
    // this case's value.
    log::set_filter(nullptr);
    HeadlessApp app;
    ASSERT_TRUE(startup::set_up_logging(app, dir.path()));
    log::write(log::Level::Debug, "tavlin_lib::bridge", "d");
    log::write(log::Level::Info, "tavlin_lib::bridge", "i");
    log::write(log::Level::Warn, "tavlin_lib::bridge", "w");
    // Uninstalled before the file is read, and so that the next case can install its own sinks.
    log::uninstall();
    std::string text = read_all(dir.path() + "/Morva.log");
    std::string label = c.variable ? c.variable : "(unset)";
    EXPECT_EQ(text.find("[DEBUG] d") != std::string::npos, c.debug_kept) << label;
    EXPECT_EQ(text.find("[INFO] i") != std::string::npos, c.info_kept) << label;
    EXPECT_EQ(text.find("[WARN] w") != std::string::npos, c.warn_kept) << label;
  }
}

TEST_F(InstalledLogger, every_sink_gets_the_common_line_and_only_stdout_the_fields) {
  TempFolder dir;
  HeadlessApp app;
  char* buffer = nullptr;
  std::size_t size = 0;
  // open_memstream gives a FILE that writes to memory. `buffer` and `size` are dependable only
  // after a flush or close, so they are read after fclose, and the buffer is then freed here.
  FILE* out = open_memstream(&buffer, &size);
  auto file = log::make_file_sink(dir.path(), "Morva.log");
  ASSERT_TRUE(file);
  std::vector<std::unique_ptr<log::Sink>> sinks;
  sinks.push_back(log::make_stream_sink(out));
  sinks.push_back(std::move(*file));
  sinks.push_back(log::make_event_sink(app));
  log::install(std::move(sinks));

  log::write(log::Level::Warn, "webview:app.tsx:10", "save.failed", {{"path", "a.md"}});
  // Debug lies below the default level, so this record must reach none of the three sinks; the
  // counts of one line and one event below prove it.
  log::write(log::Level::Debug, "tavlin_lib", "never written");
  auto event = app.wait_for_event("log://log", std::chrono::seconds(5));
  // The stream sink holds `out`, so the logger goes before the stream is closed.
  log::uninstall();
  std::fclose(out);
  std::string stdout_text(buffer, size);
  std::free(buffer);

  std::string file_text = read_all(dir.path() + "/Morva.log");
  ASSERT_EQ(std::count(file_text.begin(), file_text.end(), '\n'), 1);
  // The common line contains the time, which the test cannot predict. The file's line without its
  // newline therefore serves as the reference for the other two sinks.
  std::string common = file_text.substr(0, file_text.size() - 1);
  EXPECT_NE(common.find("][webview:app.tsx:10][WARN] save.failed"), std::string::npos) << common;
  EXPECT_EQ(common.find("path=a.md"), std::string::npos);
  // A stream that is not a terminal gets no colour escapes.
  EXPECT_EQ(stdout_text, "[WARN] " + common + " path=a.md\n");
  ASSERT_TRUE(event);
  // The event carries the common line without the fields, and the level as a number, 4 for this
  // warning.
  EXPECT_EQ(event->payload, (Json{{"message", common}, {"level", 4}}));
  EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(InstalledLogger, logging_set_up_fails_when_no_log_folder_can_be_named) {
  HeadlessApp app;
  auto status = startup::set_up_logging(app, std::nullopt);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("no folder for the log file"), std::string::npos);
  // The missing folder must be noticed before the logger is installed, so a failed set-up leaves
  // none behind.
  EXPECT_FALSE(log::installed());
}

}  // namespace
}  // namespace tavlin
