// Text checking of the web views: the defaults fixed before any web view exists and applied
// to the shared web context when it is created, and the text actions of the Edit menu.
#pragma once

#include <string_view>

namespace tavlin::shell {

struct TextCheckingDefaults {
  bool continuous_spell_checking = false;
  // The web engine on Linux has no grammar checker; the request is kept for completeness.
  bool grammar_checking = false;
};

// Main thread, before the application is built. The thread that calls it is the main thread
// from then on (see on_main_thread).
void set_text_checking_defaults(TextCheckingDefaults defaults);
TextCheckingDefaults text_checking_defaults();

// True on the thread that runs the window shell's event loop (the one that fixed the text
// defaults, before the shell exists).
bool on_main_thread();

// Sends a text action, named by its selector ("toggleContinuousSpellChecking:"), to the
// focused web view. False when nothing handles it: the web engine here has no spelling panel,
// substitutions panel or dictation, and without a running shell there is no view at all.
// Main thread.
bool send_text_action(std::string_view selector);

}  // namespace tavlin::shell
