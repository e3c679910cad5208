/*
 * Turns accelerator texts into modifier flags plus one key name and passes them to a process-wide
 * registry. The text is split at its "+" signs, the leading parts set flags, and the last part is
 * looked up as the key. desktop_form() then writes the result in one fixed order, so texts that
 * differ only in spelling or order name the same shortcut. The registry sits in a mutex-guarded
 * slot that starts with an implementation refusing every registration. A real one has to be
 * installed with set_registry() before registrations can succeed.
 */
#include "shell/plugins/global_shortcut.h"

#include <map>
#include <mutex>
#include <vector>

#include "lib/text.h"

namespace tavlin::shell::plugins::shortcuts {
namespace {

// Named keys, compared without regard to case, and their desktop names.
const std::map<std::string, std::string>& named_keys() {
  // Lookups use the lowered text, so a new entry needs a lower-case name on the left. The right
  // side is passed on as it stands, and its case matters there ("Page_Up").
  static const std::map<std::string, std::string> keys = {
      {"space", "space"},       {"enter", "Return"},       {"return", "Return"},     {"tab", "Tab"},
      {"escape", "Escape"},     {"esc", "Escape"},         {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},     {"home", "Home"},          {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},             {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},       {"arrowup", "Up"},         {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"},  {"plus", "plus"},          {"minus", "minus"},       {"=", "equal"},
      {"-", "minus"},           {",", "comma"},            {".", "period"},          {"/", "slash"},
      {";", "semicolon"},       {"'", "apostrophe"},       {"[", "bracketleft"},     {"]", "bracketright"},
      {"\\", "backslash"},      {"`", "grave"},            {"+", "plus"},
      // The names a recorded key press carries for punctuation.
      {"equal", "equal"},       {"comma", "comma"},        {"period", "period"},     {"slash", "slash"},
      {"semicolon", "semicolon"}, {"quote", "apostrophe"}, {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"}, {"backslash", "backslash"}, {"backquote", "grave"},
  };
  return keys;
}

// Tries the forms in turn: one letter or digit, a named key, a function key, then the "KeyA" and
// "Digit5" names of recorded key presses, which give "a" and "5". None means that the text names
// no key.
std::optional<std::string> key_name(const std::string& key) {
  std::string lower = text::to_lower_ascii(key);
  if (key.size() == 1 && ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9')))
    return lower;
  if (auto it = named_keys().find(lower); it != named_keys().end()) return it->second;
  // The length limit leaves at most two digits, so n stays below 100: "f12" gives 1, then 12, and
  // returns "F12". "f0" and "f25" are out of range and end as unknown keys.
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < lower.size(); ++i) {
      if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
      n = n * 10 + (lower[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  if (lower.size() == 4 && lower.rfind("key", 0) == 0 && lower[3] >= 'a' && lower[3] <= 'z')
    return std::string(1, lower[3]);
  if (lower.size() == 6 && lower.rfind("digit", 0) == 0 && lower[5] >= '0' && lower[5] <= '9')
    return std::string(1, lower[5]);
  return std::nullopt;
}

// Stands in while no real registry is installed, so callers get an error to report and never have
// to test for a missing registry.
class NoDisplayRegistry : public Registry {
 public:
  Status register_shortcut(const Accelerator&, Handler) override { return fail(); }
  Status unregister_shortcut(const Accelerator&) override { return fail(); }
  bool is_registered(const Accelerator&) override { return false; }

 private:
  static Status fail() { return Err(std::string("global shortcuts are not available without a display")); }
};

std::mutex registry_mutex;
// The slot is built on first use, which keeps it independent of the order in which globals are
// initialised. Callers hold registry_mutex while they touch it.
std::shared_ptr<Registry>& registry_slot() {
  static std::shared_ptr<Registry> slot = std::make_shared<NoDisplayRegistry>();
  return slot;
}

}  // namespace

// The fixed order makes the result usable as a map key: "Shift+Ctrl+K" and "Ctrl+Shift+K" both
// become "<Ctrl><Shift>k".
std::string Accelerator::desktop_form() const {
  std::string out;
  if (super) out += "<Super>";
  if (ctrl) out += "<Ctrl>";
  if (alt) out += "<Alt>";
  if (shift) out += "<Shift>";
  return out + key;
}

// Modifiers may come in any order and may repeat, but the key has to be last. A key without
// modifiers, such as "F5", is accepted.
Result<Accelerator> parse_accelerator(std::string_view input) {
  std::string whole(input);
  auto bad = [&](const std::string& why) { return Err("invalid accelerator `" + whole + "`: " + why); };
  std::vector<std::string> parts;
  std::string current;
  // "Ctrl++" splits into "Ctrl" and "+": the first sign closes a part, the second finds nothing
  // collected and is kept as text.
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // A "+" right after a separator (or at the start) is the plus key itself.
    if (c == '+' && !std::string(text::trim(current)).empty()) {
      parts.push_back(std::string(text::trim(current)));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!std::string(text::trim(current)).empty()) parts.push_back(std::string(text::trim(current)));
  if (parts.empty()) return bad("no key");
  Accelerator acc;
  // Goes through all parts but the last. A key found here gets its own message, so "Ctrl+A+B"
  // fails with "more than one key" and not as an unknown modifier.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = text::to_lower_ascii(parts[i]);
    if (m == "command" || m == "cmd" || m == "super" || m == "meta") acc.super = true;
    else if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" || m == "commandorctrl" ||
             m == "ctrl" || m == "control")
      acc.ctrl = true;
    else if (m == "alt" || m == "option") acc.alt = true;
    else if (m == "shift") acc.shift = true;
    else if (key_name(parts[i])) return bad("more than one key");
    else return bad("unknown modifier `" + parts[i] + "`");
  }
  auto key = key_name(parts.back());
  if (!key) {
    // Tells a text that stops after a modifier, such as "Ctrl+Shift", from one with a misspelt
    // key.
    std::string m = text::to_lower_ascii(parts.back());
    if (m == "shift" || m == "ctrl" || m == "control" || m == "alt" || m == "super" || m == "command" ||
        m == "cmdorctrl" || m == "commandorcontrol")
      return bad("no key");
    return bad("unknown key `" + parts.back() + "`");
  }
  acc.key = *key;
  return acc;
}

// The lock covers only the slot. The reference carries no ownership, so fetch it anew for each use
// and don't keep it across set_registry().
Registry& registry() {
  std::lock_guard lock(registry_mutex);
  return *registry_slot();
}

void set_registry(std::shared_ptr<Registry> r) {
  std::lock_guard lock(registry_mutex);
  // Null puts the refusing registry back, so the slot is never empty and registry() can
  // dereference it without a test.
  registry_slot() = r ? std::move(r) : std::make_shared<NoDisplayRegistry>();
}

Status register_shortcut(std::string_view accelerator, Handler handler) {
  // Parsing comes first, so a malformed text gives the parse error even when no display is
  // available.
  auto acc = TRY(parse_accelerator(accelerator));
  return registry().register_shortcut(acc, std::move(handler));
}

Status unregister_shortcut(std::string_view accelerator) {
  auto acc = TRY(parse_accelerator(accelerator));
  return registry().unregister_shortcut(acc);
}

}  // namespace tavlin::shell::plugins::shortcuts
