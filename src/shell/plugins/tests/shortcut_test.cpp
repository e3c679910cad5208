/*
 * Checks how accelerator texts are parsed into desktop key forms, and how registration passes
 * through a replaceable registry. The first test runs a table of texts through parse_accelerator.
 * The second installs FakeRegistry, which keys handlers by desktop_form(), and then registers,
 * fires and unregisters a shortcut. The installed registry outlives a single call, so that test
 * has to begin without one and clear it at the end.
 */
#include <gtest/gtest.h>

#include "shell/plugins/global_shortcut.h"

namespace tavlin::shell::plugins::shortcuts {
namespace {

TEST(Accelerator, texts_become_desktop_key_forms) {
  struct Case {
    const char* text;
    const char* form;  // empty: refused
  } cases[] = {
      {"Command+Shift+Space", "<Super><Shift>space"},
      {"CmdOrCtrl+Shift+Space", "<Ctrl><Shift>space"},
      {"CommandOrControl+N", "<Ctrl>n"},
      {"cmd+alt+K", "<Super><Alt>k"},
      {"Super+Option+F12", "<Super><Alt>F12"},
      {"Ctrl+Shift+KeyN", "<Ctrl><Shift>n"},
      {"Control+Digit1", "<Ctrl>1"},
      {"Ctrl++", "<Ctrl>plus"},
      {"Shift+ArrowUp", "<Shift>Up"},
      {" Ctrl + Enter ", "<Ctrl>Return"},
      {"CmdOrCtrl+Alt+Shift+Escape", "<Ctrl><Alt><Shift>Escape"},
      {"Ctrl+Shift+Backspace", "<Ctrl><Shift>BackSpace"},
      {"Alt+Tab", "<Alt>Tab"},
      {"Shift+ArrowLeft", "<Shift>Left"},
      {"Ctrl+PageDown", "<Ctrl>Page_Down"},
      {"Ctrl+Period", "<Ctrl>period"},
      {"Ctrl+Quote", "<Ctrl>apostrophe"},
      {"Ctrl+Backquote", "<Ctrl>grave"},
      {"Ctrl+BracketLeft", "<Ctrl>bracketleft"},
      {"Ctrl+Shift+Equal", "<Ctrl><Shift>equal"},
      {"", ""},
      {"Ctrl+", ""},
      {"Ctrl+Shift", ""},
      {"Hyper+A", ""},
      {"Ctrl+A+B", ""},
      {"Ctrl+F25", ""},
      {"Ctrl+Space Bar", ""},
  };
  for (const auto& c : cases) {
    auto acc = parse_accelerator(c.text);
    if (*c.form) {
      ASSERT_TRUE(acc) << c.text << ": " << acc.error();
      EXPECT_EQ(acc->desktop_form(), c.form) << c.text;
    } else {
      ASSERT_FALSE(acc) << c.text << " -> " << acc->desktop_form();
      // rfind with position 0 is a prefix test: the message must start by quoting the text as
      // given, while the reason after it is left open.
      EXPECT_EQ(acc.error().rfind("invalid accelerator `" + std::string(c.text) + "`: ", 0), 0u) << acc.error();
    }
  }
}

// A registry standing in for the desktop's key grabber.
class FakeRegistry : public Registry {
 public:
  // Keying by desktop form means two spellings of one shortcut share an entry, and a later handler
  // replaces the earlier one.
  Status register_shortcut(const Accelerator& s, Handler h) override {
    handlers[s.desktop_form()] = std::move(h);
    return {};
  }
  Status unregister_shortcut(const Accelerator& s) override {
    handlers.erase(s.desktop_form());
    return {};
  }
  bool is_registered(const Accelerator& s) override { return handlers.count(s.desktop_form()) > 0; }
  std::map<std::string, Handler> handlers;
};

TEST(GlobalShortcuts, native_registration_goes_through_the_installed_registry) {
  // This has to come before set_registry, since the error is expected only while no registry is
  // installed.
  auto none = register_shortcut("CmdOrCtrl+Shift+Space", [](const Accelerator&) {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "global shortcuts are not available without a display");

  auto fake = std::make_shared<FakeRegistry>();
  set_registry(fake);
  int pressed = 0;
  ASSERT_TRUE(register_shortcut("Command+Shift+Space", [&](const Accelerator&) { ++pressed; }));
  ASSERT_TRUE(fake->handlers.count("<Super><Shift>space"));
  // Calls the stored handler by hand, as a key press would.
  fake->handlers["<Super><Shift>space"](*parse_accelerator("Command+Shift+Space"));
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(register_shortcut("Command+Nope", [](const Accelerator&) {}));
  // Another spelling than the one registered: Super and Command both become <Super>, so the same
  // entry is removed. The empty map afterwards also shows that the refused "Command+Nope" added
  // nothing.
  ASSERT_TRUE(unregister_shortcut("Super+Shift+Space"));
  EXPECT_TRUE(fake->handlers.empty());
  set_registry(nullptr);
}

}  // namespace
}  // namespace tavlin::shell::plugins::shortcuts
