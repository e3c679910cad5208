// Text-checking defaults of the web views, fixed before any web view exists and applied to
// the shared web context when it is created.
#pragma once

namespace tavlin::shell {

struct TextCheckingDefaults {
  bool continuous_spell_checking = false;
  // The web engine on Linux has no grammar checker; the request is kept for completeness.
  bool grammar_checking = false;
};

// Main thread, before the application is built.
void set_text_checking_defaults(TextCheckingDefaults defaults);
TextCheckingDefaults text_checking_defaults();

}  // namespace tavlin::shell
