#include <gtest/gtest.h>

#include "lib/headless.h"
#include "lib/startup/startup.h"

namespace tavlin::startup {
namespace {

TEST(WindowEvents, closing_main_hides_it_and_every_other_close_keeps_the_default) {
  HeadlessApp app;
  struct Case {
    const char* label;
    shell::WindowEventKind kind;
    bool prevented;
  } cases[] = {
      {"main", shell::WindowEventKind::CloseRequested, true},
      {"capture", shell::WindowEventKind::CloseRequested, false},
      {"main2", shell::WindowEventKind::CloseRequested, false},
      {"mai", shell::WindowEventKind::CloseRequested, false},
      {"Main", shell::WindowEventKind::CloseRequested, false},
      {"main", shell::WindowEventKind::Destroyed, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app.windows().show("main"));
    shell::WindowEvent event{c.label, c.kind, false};
    handle_window_event(app, event);
    EXPECT_EQ(event.prevent_close, c.prevented) << c.label;
    EXPECT_EQ(app.windows().is_visible("main"), !c.prevented) << c.label;
  }
}

TEST(RunEvents, reopen_shows_main_only_when_no_window_is_visible) {
  HeadlessApp app;
  ASSERT_TRUE(app.windows().hide("main"));
  handle_run_event(app, shell::RunEvent{shell::RunEventKind::Reopen, /*any_window_visible=*/true});
  EXPECT_FALSE(app.windows().is_visible("main"));
  handle_run_event(app, shell::RunEvent{shell::RunEventKind::Reopen, false});
  EXPECT_TRUE(app.windows().is_visible("main"));
}

TEST(Setup, a_missing_window_material_is_logged_and_the_set_up_succeeds) {
  HeadlessApp app;
  EXPECT_TRUE(setup_app(app));
}

TEST(CommandLine, automation_flags_are_read_and_other_arguments_are_urls) {
  std::vector<std::string> args{"morva", "--automation", "tavlin://oauth-callback?code=1", "--single-instance", "--bogus"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(cl.options.automation);
  EXPECT_TRUE(cl.options.single_instance);
  EXPECT_EQ(cl.options.arguments, std::vector<std::string>{"tavlin://oauth-callback?code=1"});
  EXPECT_EQ(cl.unknown, std::vector<std::string>{"--bogus"});
  std::vector<char*> plain{args[0].data()};
  EXPECT_FALSE(parse_command_line(1, plain.data()).options.automation);
}

}  // namespace
}  // namespace tavlin::startup
