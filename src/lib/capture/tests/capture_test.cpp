// The capture shortcut slot over a stand-in key grabber, and the capture window's showing.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/capture/capture.h"
#include "lib/headless.h"

namespace tavlin::capture {
namespace {
namespace shortcuts = shell::plugins::shortcuts;

// A key grabber that refuses the key forms another program holds.
class FakeRegistry : public shortcuts::Registry {
 public:
  // A refused form leaves the handlers as they were, while registering a form again replaces its
  // handler. The desktop form is the key, so two spellings of one shortcut count as the same
  // entry.
  Status register_shortcut(const shortcuts::Accelerator& s, shortcuts::Handler h) override {
    if (taken.count(s.desktop_form())) return Err("failed to register global shortcut " + s.desktop_form() + ": taken");
    handlers[s.desktop_form()] = std::move(h);
    return {};
  }
  // Succeeds for an unknown form too, so a release by itself proves nothing; the tests look at
  // what is left in the handlers.
  Status unregister_shortcut(const shortcuts::Accelerator& s) override {
    handlers.erase(s.desktop_form());
    return {};
  }
  bool is_registered(const shortcuts::Accelerator& s) override { return handlers.count(s.desktop_form()) > 0; }
  std::set<std::string> registered() const {
    std::set<std::string> out;
    for (const auto& [form, h] : handlers) out.insert(form);
    return out;
  }
  // Throws when the form is not registered, which fails the test. An empty accelerator is enough,
  // because the capture handler ignores its argument.
  void press(const std::string& form) { handlers.at(form)(shortcuts::Accelerator{}); }
  std::map<std::string, shortcuts::Handler> handlers;
  std::set<std::string> taken;
};

class CaptureShortcut : public ::testing::Test {
 protected:
  void SetUp() override {
    shortcuts::set_registry(fake);
    // The slot is process-wide and may still hold a shortcut from an earlier test. Emptying it
    // needs a registry in place, so the fake is set first.
    ASSERT_TRUE(app.call("unregister_capture_shortcut"));
    fake->handlers.clear();
  }
  void TearDown() override {
    (void)app.call("unregister_capture_shortcut");
    // Comes after the unregister call, which still has to reach the fake.
    shortcuts::set_registry(nullptr);
  }
  // Copies the desktop form out under the slot's own lock, or gives nothing for an empty slot.
  std::optional<std::string> slot() {
    std::lock_guard lock(CURRENT_CAPTURE_SHORTCUT.mutex);
    if (!CURRENT_CAPTURE_SHORTCUT.shortcut) return std::nullopt;
    return CURRENT_CAPTURE_SHORTCUT.shortcut->desktop_form();
  }
  static const CommandTable& table() {
    // Built once and static, so the pointer handed to each test's HeadlessApp stays valid.
    static const CommandTable t = [] {
      CommandTable c;
      register_commands(c);
      return c;
    }();
    return t;
  }
  std::shared_ptr<FakeRegistry> fake = std::make_shared<FakeRegistry>();
  HeadlessApp app{&table()};
};

TEST_F(CaptureShortcut, a_change_replaces_the_shortcut_and_a_failed_change_keeps_the_previous_one) {
  struct Case {
    const char* accelerator;
    bool taken;
    const char* error_start;  // empty: accepted
    const char* active;       // the one shortcut registered afterwards
  } cases[] = {
      {"CmdOrCtrl+Shift+K", false, "", "<Ctrl><Shift>k"},
      {"CmdOrCtrl+Shift+Spacebar", false, "invalid accelerator `CmdOrCtrl+Shift+Spacebar`: unknown key", "<Ctrl><Shift>space"},
      {"Hyper+K", false, "invalid accelerator `Hyper+K`: unknown modifier", "<Ctrl><Shift>space"},
      {"Alt+F4", true, "failed to register global shortcut <Alt>F4: taken; the previous shortcut stays in use",
       "<Ctrl><Shift>space"},
      {"CmdOrCtrl+Shift+Space", false, "", "<Ctrl><Shift>space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accelerator);
    // Puts the fake and the slot back to the default shortcut alone, so a case does not depend on
    // the one before it.
    fake->handlers.clear();
    ASSERT_TRUE(app.call("unregister_capture_shortcut"));
    register_default_capture_shortcut(app);
    ASSERT_EQ(slot(), "<Ctrl><Shift>space");
    fake->taken.clear();
    // Filled after the default was registered, so the new form alone is refused and putting the
    // default back can succeed.
    if (c.taken) fake->taken.insert(shortcuts::parse_accelerator(c.accelerator)->desktop_form());
    auto answer = app.call("register_capture_shortcut", Json{{"accelerator", c.accelerator}});
    if (*c.error_start) {
      ASSERT_FALSE(answer);
      // A search from the end that may start at position 0 only, which makes it a test of the
      // beginning of the text.
      EXPECT_EQ(answer.error().rfind(c.error_start, 0), 0u) << answer.error();
    } else {
      EXPECT_TRUE(answer) << answer.error();
    }
    // For Alt+F4 the default is released, <Alt>F4 is refused and the default goes back, so the set
    // holds <Ctrl><Shift>space again. An accelerator that does not parse ends in the same place
    // without touching the registry.
    EXPECT_EQ(fake->registered(), std::set<std::string>{c.active});
    EXPECT_EQ(slot(), c.active);
  }
}

TEST_F(CaptureShortcut, unregistering_empties_the_slot_and_a_second_time_does_nothing) {
  register_default_capture_shortcut(app);
  ASSERT_EQ(fake->registered().size(), 1u);
  // The second round finds the slot empty and returns success before it reaches the registry.
  for (int i = 0; i < 2; ++i) {
    auto answer = app.call("unregister_capture_shortcut");
    EXPECT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fake->registered().empty());
    EXPECT_EQ(slot(), std::nullopt);
  }
}

TEST_F(CaptureShortcut, without_a_key_grabber_the_default_is_not_registered_and_set_up_goes_on) {
  shortcuts::set_registry(nullptr);
  // The failure is logged rather than returned, so the empty slot is the visible sign of it. The
  // command below reports the same situation as an error.
  register_default_capture_shortcut(app);
  EXPECT_EQ(slot(), std::nullopt);
  auto answer = app.call("register_capture_shortcut", Json{{"accelerator", "CmdOrCtrl+Shift+K"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "global shortcuts are not available without a display");
}

TEST_F(CaptureShortcut, pressing_the_shortcut_shows_the_capture_window_again_and_again) {
  register_default_capture_shortcut(app);
  EXPECT_FALSE(app.windows().is_visible("capture"));
  fake->press("<Ctrl><Shift>space");
  EXPECT_TRUE(app.windows().is_visible("capture"));
  fake->press("<Ctrl><Shift>space");  // already shown: shown and focused again
  EXPECT_TRUE(app.windows().is_visible("capture"));
  // Hidden first, so the last check depends on show_capture and not on the earlier key presses.
  ASSERT_TRUE(app.windows().hide("capture"));
  auto answer = app.call("show_capture");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_TRUE(app.windows().is_visible("capture"));
}

}  // namespace
}  // namespace tavlin::capture
