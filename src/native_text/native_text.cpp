#include "native_text/native_text.h"

#include "shell/gtk/text_defaults.h"

namespace tavlin::native_text {

void ensure_webkit_text_defaults() {
  shell::set_text_checking_defaults(shell::TextCheckingDefaults{
      .continuous_spell_checking = true,
      .grammar_checking = true,
  });
}

}  // namespace tavlin::native_text
