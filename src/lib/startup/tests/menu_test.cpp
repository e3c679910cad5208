/*
 * Drives the menu handler with item ids and checks where each one leads: an event to the pages,
 * the capture window, an outside address or a native text action. The fixture replaces the log
 * sink and the URL opener with recorders, so results are read from records_ and opened_ and
 * nothing is opened on the desktop. The later tests run setup_app and compare the installed menu
 * bar with the expected items, then check that a failing menu bar stops the set-up and how a
 * start-up failure ends the process.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "auth/auth.h"
#include "lib/headless.h"
#include "lib/log.h"
#include "lib/opener.h"
#include "lib/startup/crash.h"
#include "lib/startup/startup.h"
#include "native_text/native_text.h"

namespace tavlin::startup {
namespace {

using namespace std::chrono_literals;

// Keeps every record for the test to read.
class RecordingSink : public log::Sink {
 public:
  // Both pointers are borrowed. Whoever owns the vector and the mutex must uninstall the logger
  // before they are destroyed.
  explicit RecordingSink(std::vector<log::Record>* out, std::mutex* mutex) : out_(out), mutex_(mutex) {}
  // Ignores the formatted line: the tests compare target, level and message separately, without
  // the time.
  void write(const log::Record& record, const std::string&) override {
    std::lock_guard lock(*mutex_);
    out_->push_back(record);
  }

 private:
  std::vector<log::Record>* out_;
  std::mutex* mutex_;
};

// Installs the recorders around each test. TearDown has to remove both, since the sink points at
// members of the fixture and the opener captures `this`.
class MenuEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<log::Sink>> sinks;
    sinks.push_back(std::make_unique<RecordingSink>(&records_, &mutex_));
    log::install(std::move(sinks));
    native_text::ensure_webkit_text_defaults();  // this thread is the main thread
    opener::set_url_opener([this](const std::string& url) -> Status {
      // The address is recorded before the refusal, so opened_ also holds attempts that failed.
      opened_.push_back(url);
      if (refuse_) return Err("no application handles " + url);
      return {};
    });
  }
  void TearDown() override {
    log::uninstall();
    opener::set_url_opener(nullptr);
  }
  // Returns a copy made under the lock, so a test can walk the records while more are written.
  std::vector<log::Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<HeadlessApp::Event> menu_events(HeadlessApp& app) {
    // Drained first, so that an event still waiting for the main thread is counted. Filtering by
    // name then keeps other events, such as those about windows, out of the count.
    app.drain_main();
    std::vector<HeadlessApp::Event> out;
    for (auto& e : app.events())
      if (e.name == "tavlin://menu-command") out.push_back(e);
    return out;
  }

  // Guards records_ alone. opened_ and refuse_ are used without it, so the opener is expected to
  // run on the test's own thread.
  std::mutex mutex_;
  std::vector<log::Record> records_;
  std::vector<std::string> opened_;
  bool refuse_ = false;
};

TEST_F(MenuEvents, each_forwarded_item_sends_exactly_one_menu_command_with_its_id) {
  // The ids are spelled out instead of taken from kForwardedMenuCommands, so a change to that list
  // shows up here. A new app for each id keeps the count at one.
  for (const char* id : {"save", "snapshot", "new-document", "open-workspace", "check-for-updates"}) {
    HeadlessApp app;
    handle_menu_event(app, id);
    auto events = menu_events(app);
    ASSERT_EQ(events.size(), 1u) << id;
    EXPECT_EQ(events[0].window, "") << id;  // to every window
    EXPECT_EQ(events[0].payload, Json(id));
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(MenuEvents, other_ids_and_near_misses_forward_nothing) {
  // The first five differ from "save" by case, a space, a letter or being empty, which shows that
  // ids are compared exactly. The others are handled without the pages or not at all.
  for (const char* id : {"Save", " save", "save ", "saves", "", "capture-bit", "text-show-spelling", "about",
                         "report-problem", "release-notes"}) {
    HeadlessApp app;
    handle_menu_event(app, id);
    EXPECT_TRUE(menu_events(app).empty()) << id;
  }
}

TEST_F(MenuEvents, capture_bit_shows_the_capture_window) {
  HeadlessApp app;
  // Starting hidden matters: otherwise the check below would pass without the handler doing
  // anything.
  ASSERT_FALSE(app.windows().is_visible("capture"));
  handle_menu_event(app, "capture-bit");
  EXPECT_TRUE(app.windows().is_visible("capture"));
}

TEST_F(MenuEvents, help_items_open_the_product_pages_and_the_support_mail) {
  HeadlessApp app;
  for (const char* id : {"privacy-policy", "terms-of-service", "release-notes", "report-problem"})
    handle_menu_event(app, id);
  // Asserted, not expected, because the lines below index the vector. The entries follow the order
  // of the ids in the loop.
  ASSERT_EQ(opened_.size(), 4u);
  EXPECT_EQ(opened_[0], "https://morva.app/privacy");
  EXPECT_EQ(opened_[1], "https://morva.app/terms");
  EXPECT_EQ(opened_[2], "https://morva.app/release-notes");
  // rfind with position 0 tests for a prefix. The text after "subject=" is left open.
  EXPECT_EQ(opened_[3].rfind("mailto:support@morva.app?subject=", 0), 0u) << opened_[3];
}

TEST_F(MenuEvents, an_address_that_cannot_be_opened_logs_one_error_naming_the_item) {
  // Makes the recorder answer with an error whose text includes the address; that text must come
  // through to the end of the log line.
  refuse_ = true;
  HeadlessApp app;
  handle_menu_event(app, "report-problem");
  std::vector<log::Record> errors;
  for (auto& r : records())
    if (r.target == "support" && r.level == log::Level::Error) errors.push_back(r);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message.rfind("menu: open_url failed for report-problem: no application handles mailto:", 0), 0u)
      << errors[0].message;
}

// No view here answers a text action, so each one fails, and the warning reveals which selector
// the id was turned into: "text-show-spelling" becomes showGuessPanel:, for example. The handler
// knows all five ids although the Edit menu offers just one of them.
TEST_F(MenuEvents, text_items_without_a_handling_view_log_the_selector_they_sent) {
  struct Case {
    const char* id;
    const char* failure;
  } cases[] = {
      {"text-show-spelling", "responder chain did not handle selector showGuessPanel:"},
      {"text-check-spelling", "responder chain did not handle selector checkSpelling:"},
      {"text-toggle-continuous-spelling", "responder chain did not handle selector toggleContinuousSpellChecking:"},
      {"text-show-substitutions", "responder chain did not handle selector orderFrontSubstitutionsPanel:"},
      {"text-start-dictation", "responder chain did not handle selector startDictation:"},
  };
  HeadlessApp app;
  for (const auto& c : cases) {
    // Counted anew for each case, since the records pile up over the loop; exactly one may be
    // added.
    auto before = records().size();
    handle_menu_event(app, c.id);
    auto after = records();
    ASSERT_EQ(after.size(), before + 1) << c.id;
    EXPECT_EQ(after.back().target, "tavlin_lib::native_text");
    EXPECT_EQ(after.back().level, log::Level::Warn);
    EXPECT_EQ(after.back().message, std::string("failed to dispatch native text menu action ") + c.id + ": " + c.failure);
  }
}

TEST_F(MenuEvents, text_actions_refuse_other_threads_and_unknown_ids) {
  // Each call breaks one rule only: this one has an unknown id on the main thread, the next a
  // known id on another thread.
  EXPECT_EQ(native_text::perform_text_menu_action("text-check").error(), "unknown native text menu id text-check");
  std::string off_main;
  // Joined before off_main is read, so the two threads do not touch it at the same time.
  std::thread([&] { off_main = native_text::perform_text_menu_action("text-show-spelling").error(); }).join();
  EXPECT_EQ(off_main, "native text action requested off the main thread");
}

TEST(MenuBar, set_up_installs_the_application_file_edit_and_help_menus) {
  HeadlessApp app;
  ASSERT_TRUE(setup_app(app));
  auto bar = app.menu_bar();
  ASSERT_TRUE(bar);
  std::vector<std::string> titles;
  for (auto& m : bar->menus) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Morva", "File", "Edit", "Help"}));

  // The program's own items, menu by menu: id, label, key equivalent.
  using Row = std::tuple<std::string, std::string, std::string>;
  // Keyed by menu title. Indexing a title with no entry gives an empty list, which is how the
  // application menu is shown to have no items of the program's own.
  std::map<std::string, std::vector<Row>> own;
  std::size_t standard = 0;
  for (auto& m : bar->menus)
    for (auto& item : m.items) {
      // Own items are listed in menu order; standard ones are just counted. Items of another kind,
      // such as separators, are passed over.
      if (item.kind == menu::Item::Kind::Action) own[m.title].emplace_back(item.id, item.label, item.accelerator);
      if (item.kind == menu::Item::Kind::Standard) ++standard;
    }
  EXPECT_EQ(own["Morva"], std::vector<Row>{});
  // The order is part of the check. An empty third value means the item has no key equivalent.
  EXPECT_EQ(own["File"], (std::vector<Row>{{"new-document", "New Document", "CmdOrCtrl+N"},
                                           {"capture-bit", "Capture Bit", "CmdOrCtrl+Shift+N"},
                                           {"open-workspace", "Open Workspace\u2026", ""},
                                           {"save", "Save", "CmdOrCtrl+S"},
                                           {"snapshot", "Snapshot", "CmdOrCtrl+Shift+S"}}));
  // Save shows its key, which stays with the page; the other keys choose their items.
  for (auto& m : bar->menus)
    for (auto& item : m.items)
      if (item.kind == menu::Item::Kind::Action && !item.accelerator.empty())
        EXPECT_EQ(item.key_goes_to, item.id == "save" ? menu::KeyGoesTo::Page : menu::KeyGoesTo::Menu) << item.id;
  // Only the text item these web views can do: the spelling panel, the whole-document check,
  // substitutions and dictation would do nothing here.
  EXPECT_EQ(own["Edit"], (std::vector<Row>{{"text-toggle-continuous-spelling", "Check Spelling While Typing", ""}}));
  EXPECT_EQ(own["Help"], (std::vector<Row>{{"check-for-updates", "Check for updates\u2026", ""},
                                           {"report-problem", "Report a problem\u2026", ""},
                                           {"privacy-policy", "Privacy Policy", ""},
                                           {"terms-of-service", "Terms of Service", ""},
                                           {"release-notes", "Release Notes", ""}}));
  EXPECT_EQ(standard, 8u);  // About, Quit, Undo, Redo, Cut, Copy, Paste, Select All
  EXPECT_EQ(bar->about.name, "Morva");
  // The same text as kVersionText; this literal has to follow when the version changes.
  EXPECT_EQ(bar->about.version, "0.1.8");
  EXPECT_EQ(bar->about.comments, "Editor for longform research writing.");
  EXPECT_EQ(bar->about.authors, std::vector<std::string>{"Prask"});
}

// A shell whose menu bar cannot be installed.
class NoMenuApp : public HeadlessApp {
 public:
  Status set_menu_bar(const menu::MenuBar&) override { return Err("no menu bar here"); }
};

TEST(MenuBar, a_menu_bar_that_cannot_be_installed_fails_the_set_up) {
  NoMenuApp app;
  // The shell's error must come back unchanged, so the caller can report the real cause.
  auto status = setup_app(app);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "no menu bar here");
  // Sign-in state came before the menu bar.
  EXPECT_NE(app.states().get<auth::AuthState>(), nullptr);
}

// Death test patterns may match anywhere in the output, so ^ and $ are needed to prove that this
// one line is all of standard error.
TEST(StartUp, a_start_up_failure_prints_one_line_and_exits_with_101) {
  EXPECT_EXIT(fail_start_up("the model gateway's HTTP clients cannot be built: boom"), ::testing::ExitedWithCode(101),
              "^Morva: the model gateway's HTTP clients cannot be built: boom\n$");
}

}  // namespace
}  // namespace tavlin::startup
