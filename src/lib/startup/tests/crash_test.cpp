/*
 * Makes a child process die by panic, uncaught exception or fatal signal, then checks from the
 * parent how it ended and what it logged. EXPECT_EXIT runs its block in the child, which logs into
 * the folder SetUp made, so the parent can read Morva.log afterwards. Three of the crashes install
 * the logger first; the last one leaves it out and expects silence.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "lib/log.h"
#include "lib/startup/crash.h"

namespace tavlin::startup {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each crash runs in a child process (a death test) that logs to its own file.
class Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/tavlin-crash-test-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void install_logger_and_handler() {
    auto file = log::make_file_sink(dir_, "Morva.log");
    // Aborting ends the child by SIGABRT, which matches none of the expected exits, so a log file
    // that cannot be made fails the test.
    if (!file) std::abort();
    std::vector<std::unique_ptr<log::Sink>> sinks;
    sinks.push_back(std::move(*file));
    log::install(std::move(sinks));
    install_crash_handler();
  }
  std::string log_text() const { return read_all(dir_ + "/Morva.log"); }

  std::string dir_;
};

TEST(CrashDescription, names_the_location_and_keeps_the_message_on_one_line) {
  // The newline becomes a backslash and an n; with an empty file name the line and column are
  // dropped too.
  EXPECT_EQ(describe({"src/a.cpp", 12, 5, "boom\nagain"}), "panicked at src/a.cpp:12:5: boom\\nagain");
  EXPECT_EQ(describe({"", 0, 0, "fatal"}), "panicked at <unknown>: fatal");
}

TEST_F(Crash, a_panic_after_start_up_is_one_error_line_under_panic_and_exit_status_101) {
  EXPECT_EXIT(
      {
        install_logger_and_handler();
        panic("Failed to setup app: menu bar");
      },
      ::testing::ExitedWithCode(kPanicExitStatus), "");
  std::string text = log_text();
  EXPECT_NE(text.find("[panic][ERROR] panicked at "), std::string::npos) << text;
  EXPECT_NE(text.find("crash_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": Failed to setup app: menu bar\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

TEST_F(Crash, an_uncaught_exception_is_logged_under_panic) {
  EXPECT_EXIT(
      {
        install_logger_and_handler();
        // Escapes a thread's function, so nothing catches it on the way to std::terminate.
        std::thread([] { throw std::runtime_error("bad state"); }).join();
      },
      ::testing::ExitedWithCode(kPanicExitStatus), "");
  EXPECT_NE(log_text().find("[panic][ERROR] panicked at <unknown>: uncaught exception: bad state"), std::string::npos)
      << log_text();
}

TEST_F(Crash, a_fatal_signal_is_logged_and_then_ends_the_process_as_the_signal_does) {
  EXPECT_EXIT(
      {
        install_logger_and_handler();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // 11 is SIGSEGV on Linux. The handler must log and still let the signal kill the process.
  EXPECT_NE(log_text().find("[panic][ERROR] panicked at <unknown>: fatal signal 11"), std::string::npos) << log_text();
}

TEST_F(Crash, before_the_logger_exists_a_panic_leaves_no_line) {
  // The pattern ^$ demands that the child also wrote nothing to standard error.
  EXPECT_EXIT(
      {
        install_crash_handler();
        panic("unable to create thread with 8MiB stack");
      },
      ::testing::ExitedWithCode(kPanicExitStatus), "^$");
  // No log file was created; read_all gives an empty string for a file it cannot open.
  EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace tavlin::startup
