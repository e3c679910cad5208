// Global shortcuts for native code: accelerator texts such as "CmdOrCtrl+Shift+Space" parsed
// into the desktop's key form ("Command" and "Super" are the Super key, "CmdOrCtrl" is Ctrl),
// and a process-wide registry that grabs them (keybinder on X11, installed by the GTK shell).
// Pages cannot reach this: the permission sets grant no global-shortcut command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tavlin::shell::plugins::shortcuts {

struct Accelerator {
  bool super = false, ctrl = false, alt = false, shift = false;
  std::string key;  // the key's desktop name, e.g. "space", "n", "F5"
  // "<Super><Shift>space": the form the key grabber takes; also the registry's key.
  std::string desktop_form() const;
};

// Modifiers and one key joined by "+", in any letter case: "Command+Shift+Space".
Result<Accelerator> parse_accelerator(std::string_view text);

// Runs on the main thread when a registered shortcut is pressed (releases are not reported).
using Handler = std::function<void(const Accelerator& shortcut)>;

class Registry {
 public:
  virtual ~Registry() = default;
  // Main thread. Registering an already registered shortcut replaces its handler.
  virtual Status register_shortcut(const Accelerator& shortcut, Handler handler) = 0;
  virtual Status unregister_shortcut(const Accelerator& shortcut) = 0;
  virtual bool is_registered(const Accelerator& shortcut) = 0;
};

// The process-wide registry; until the shell installs one, every registration fails with
// "global shortcuts are not available without a display".
Registry& registry();
void set_registry(std::shared_ptr<Registry> registry);

// Convenience over registry(): parse, then register or unregister.
Status register_shortcut(std::string_view accelerator, Handler handler);
Status unregister_shortcut(std::string_view accelerator);

}  // namespace tavlin::shell::plugins::shortcuts
