/*
 * Exercises the start-up handlers one at a time against a headless app, with no event loop. Window
 * and run events are built by hand, passed to the handler and judged by the visibility of the
 * windows and the prevent_close flag. A close of "main" can also go through the close guard, where
 * the page is asked first and a release or a timeout hides the window. The remaining tests cover
 * the set-up step, the limit on open files and the command line.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>

#include "lib/close_guard.h"
#include "lib/headless.h"
#include "lib/startup/startup.h"

namespace tavlin::startup {
namespace {

TEST(WindowEvents, closing_main_or_capture_hides_it_and_every_other_close_keeps_the_default) {
  HeadlessApp app;
  struct Case {
    const char* label;
    shell::WindowEventKind kind;
    bool prevented;
  } cases[] = {
      {"main", shell::WindowEventKind::CloseRequested, true},
      {"capture", shell::WindowEventKind::CloseRequested, true},
      {"main2", shell::WindowEventKind::CloseRequested, false},
      {"mai", shell::WindowEventKind::CloseRequested, false},
      {"Main", shell::WindowEventKind::CloseRequested, false},
      {"main", shell::WindowEventKind::Destroyed, false},
      {"capture", shell::WindowEventKind::Destroyed, false},
  };
  for (const auto& c : cases) {
    // An earlier case may have hidden one of them, so both are shown again before each event.
    ASSERT_TRUE(app.windows().show("main"));
    ASSERT_TRUE(app.windows().show("capture"));
    // prevent_close starts false, so true can come only from the handler.
    shell::WindowEvent event{c.label, c.kind, false};
    handle_window_event(app, event);
    EXPECT_EQ(event.prevent_close, c.prevented) << c.label;
    const bool hid = c.prevented;
    // Hiding must touch the window named in the event and leave the other one visible.
    EXPECT_EQ(app.windows().is_visible("main"), !(hid && std::string(c.label) == "main")) << c.label;
    EXPECT_EQ(app.windows().is_visible("capture"), !(hid && std::string(c.label) == "capture")) << c.label;
  }
}

TEST(WindowEvents, a_held_close_guard_hands_the_close_of_main_to_the_page) {
  // The app gets a pointer to the table, so the table is declared first and outlives it.
  CommandTable table;
  close_guard::register_commands(table);
  HeadlessApp app(&table);
  // With the guard armed, closing goes in steps: the close is prevented, "main" stays, the page
  // receives an event, and its release command hides the window.
  ASSERT_TRUE(app.call("set_close_guard", Json{{"armed", true}}));
  shell::WindowEvent event{"main", shell::WindowEventKind::CloseRequested, false};
  handle_window_event(app, event);
  EXPECT_TRUE(event.prevent_close);
  EXPECT_TRUE(app.windows().is_visible("main")) << "the page closes it after its flush";
  // The wait ends when the event arrives; five seconds is just the most a failing run can take.
  ASSERT_TRUE(app.wait_for_event(close_guard::kCloseRequestedEvent, std::chrono::seconds(5)));
  ASSERT_TRUE(app.call("close_guard_release"));
  EXPECT_FALSE(app.windows().is_visible("main"));

  // Released: the next close hides at once, without asking the page.
  ASSERT_TRUE(app.windows().show("main"));
  shell::WindowEvent again{"main", shell::WindowEventKind::CloseRequested, false};
  handle_window_event(app, again);
  EXPECT_FALSE(app.windows().is_visible("main"));
  // "armed" has to be a boolean; a string is refused with an error.
  EXPECT_FALSE(app.call("set_close_guard", Json{{"armed", "yes"}}));
}

TEST(WindowEvents, a_page_that_never_answers_does_not_keep_main_open) {
  CommandTable table;
  close_guard::register_commands(table);
  HeadlessApp app(&table);
  ASSERT_TRUE(app.call("set_close_guard", Json{{"armed", true}}));
  // Called directly to pass a wait of 50 ms. True means the request went to the page; here no
  // release follows, so the timeout has to hide the window.
  ASSERT_TRUE(close_guard::forward_close_request(app, std::chrono::milliseconds(50)));
  EXPECT_TRUE(app.windows().is_visible("main"));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The window is hidden later by the timeout, so the test looks every 10 ms and gives up after
  // five seconds.
  while (app.windows().is_visible("main") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(app.windows().is_visible("main"));
}

TEST(RunEvents, reopen_shows_main_whether_or_not_another_window_is_visible) {
  // The flag tells whether any window is visible. "main" is hidden in both rounds, so a handler
  // that trusted the flag and did nothing would fail the first.
  for (bool any_visible : {true, false}) {
    HeadlessApp app;
    ASSERT_TRUE(app.windows().hide("main"));
    handle_run_event(app, shell::RunEvent{shell::RunEventKind::Reopen, any_visible});
    EXPECT_TRUE(app.windows().is_visible("main")) << "any window visible: " << any_visible;
  }
}

TEST(Setup, a_missing_window_material_is_logged_and_the_set_up_succeeds) {
  HeadlessApp app;
  EXPECT_TRUE(setup_app(app));
}

TEST(Setup, the_open_file_limit_is_raised_to_the_hard_limit) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Ensures that the 32 set below is under the hard limit, so that there is something to raise.
  if (saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  struct rlimit low = saved;
  // Lowering the soft limit needs no privilege, and it can be raised again up to the unchanged
  // hard one. The saved values are put back at the end because the limit belongs to the whole
  // process.
  low.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(raise_open_file_limit(), static_cast<unsigned long long>(saved.rlim_max));
  // Read back from the system, so the returned number alone is not taken as proof.
  struct rlimit now {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(CommandLine, automation_flags_are_read_and_other_arguments_are_urls) {
  // The strings own the characters that argv points to, so they must stay alive and unmoved during
  // the parse. No null pointer ends argv here; the parser has to stop at argc.
  std::vector<std::string> args{"morva", "--automation", "tavlin://oauth-callback?code=1", "--single-instance", "--bogus"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  auto cl = parse_command_line(static_cast<int>(argv.size()), argv.data());
  EXPECT_TRUE(cl.options.automation);
  EXPECT_TRUE(cl.options.single_instance);
  // The program name is skipped, and the address is kept although it stands between options.
  EXPECT_EQ(cl.options.arguments, std::vector<std::string>{"tavlin://oauth-callback?code=1"});
  EXPECT_EQ(cl.unknown, std::vector<std::string>{"--bogus"});
  // The program name alone must leave automation off.
  std::vector<char*> plain{args[0].data()};
  EXPECT_FALSE(parse_command_line(1, plain.data()).options.automation);
}

TEST(CommandLine, help_version_and_capture_are_read) {
  struct Case {
    const char* arg;
    bool help, version, capture;
  };
  // One argument at a time must set its own flag and leave the other two clear. "-h" is a second
  // spelling of --help.
  for (const Case& c : {Case{"--help", true, false, false}, Case{"-h", true, false, false},
                        Case{"--version", false, true, false}, Case{"--capture", false, false, true}}) {
    std::string program = "morva", arg = c.arg;
    std::vector<char*> argv{program.data(), arg.data()};
    auto cl = parse_command_line(2, argv.data());
    EXPECT_EQ(cl.help, c.help) << c.arg;
    EXPECT_EQ(cl.version, c.version) << c.arg;
    EXPECT_EQ(cl.options.capture, c.capture) << c.arg;
    EXPECT_TRUE(cl.unknown.empty()) << c.arg;
  }
}

}  // namespace
}  // namespace tavlin::startup
