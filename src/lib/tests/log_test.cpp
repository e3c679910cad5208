#include <gtest/gtest.h>

#include "lib/log.h"

namespace tavlin {
namespace {

TEST(Log, stdout_line_is_colour_level_reset_blank_common_line_and_fields) {
  log::Record r;
  r.level = log::Level::Warn;
  r.target = "tavlin_lib";
  r.message = "failed to register global capture shortcut: x";
  r.time = std::chrono::system_clock::from_time_t(1772719629);  // 2026-03-05 14:07:09 UTC
  r.fields = {{"scope", "editor"}, {"n", "2"}};
  auto common = log::common_line(r);
  EXPECT_EQ(common, "[2026-03-05][14:07:09][tavlin_lib][WARN] failed to register global capture shortcut: x");
  EXPECT_EQ(log::format_stdout_line(common, r), "\x1b[33m[WARN]\x1b[0m " + common + " scope=editor n=2\n");
}

TEST(Log, escaping_keeps_caller_text_on_one_line) {
  EXPECT_EQ(log::escape_for_log("a\nb\r\x01"), "a\\nb\\r\\x01");
}

}  // namespace
}  // namespace tavlin
