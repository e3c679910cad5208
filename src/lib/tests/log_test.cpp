/*
 * Checks how a log record becomes a line of text, when colour is used, and how control characters
 * are escaped. The common line is built first and handed to format_stdout_line, which puts the
 * level before it and the fields after it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "lib/log.h"

namespace tavlin {
namespace {

TEST(Log, stdout_line_is_colour_level_reset_blank_common_line_and_fields) {
  log::Record r;
  r.level = log::Level::Warn;
  r.target = "tavlin_lib";
  r.message = "failed to register global capture shortcut: x";
  r.time = std::chrono::system_clock::from_time_t(1772719629);  // 2026-03-05 14:07:09 UTC
  // The fields are missing from the common line and appear only in the stdout line, in this order,
  // as name=value.
  r.fields = {{"scope", "editor"}, {"n", "2"}};
  auto common = log::common_line(r);
  EXPECT_EQ(common, "[2026-03-05][14:07:09][tavlin_lib][WARN] failed to register global capture shortcut: x");
  EXPECT_EQ(log::format_stdout_line(common, r), "\x1b[33m[WARN]\x1b[0m " + common + " scope=editor n=2\n");
  EXPECT_EQ(log::format_stdout_line(common, r, /*colour=*/false), "[WARN] " + common + " scope=editor n=2\n");
}

TEST(Log, colour_goes_only_to_a_terminal_and_not_when_no_color_is_set) {
  // A temporary file stands for redirected output: it is a stream, but no terminal.
  FILE* pipe_like = std::tmpfile();
  ASSERT_NE(pipe_like, nullptr);
  EXPECT_FALSE(log::colour_wanted(pipe_like));
  std::fclose(pipe_like);
  FILE* terminal = std::fopen("/dev/tty", "w");
  if (!terminal) return;  // no controlling terminal here (CI)
  // Both states of NO_COLOR are set explicitly, so a value inherited from the environment cannot
  // decide the result.
  setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(log::colour_wanted(terminal));
  unsetenv("NO_COLOR");
  EXPECT_TRUE(log::colour_wanted(terminal));
  std::fclose(terminal);
}

TEST(Log, escaping_keeps_caller_text_on_one_line) {
  // The line feed and the carriage return become the two characters of their escapes, and byte 1
  // becomes the four characters \x01.
  EXPECT_EQ(log::escape_for_log("a\nb\r\x01"), "a\\nb\\r\\x01");
}

}  // namespace
}  // namespace tavlin
