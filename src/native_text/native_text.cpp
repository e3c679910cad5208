/*
 * Matches Edit menu ids against the table in the header and sends the matching selector to the
 * focused text view; it also sets the spelling and grammar defaults that new web views start with.
 */
#include "native_text/native_text.h"

#include <string>

#include "shell/gtk/text_defaults.h"

namespace tavlin::native_text {

void ensure_webkit_text_defaults() {
  shell::set_text_checking_defaults(shell::TextCheckingDefaults{
      .continuous_spell_checking = true,
      .grammar_checking = true,
  });
}

// Items whose on_this_desktop is false count too, so "text-start-dictation" gives true.
bool is_text_menu_id(std::string_view id) {
  for (const auto& item : NATIVE_TEXT_MENU_ITEMS)
    if (item.id == id) return true;
  return false;
}

Status perform_text_menu_action(std::string_view id) {
  if (!shell::on_main_thread()) return Err("native text action requested off the main thread");
  for (const auto& item : NATIVE_TEXT_MENU_ITEMS) {
    if (item.id != id) continue;
    if (shell::send_text_action(item.selector)) return {};
    return Err("responder chain did not handle selector " + std::string(item.selector));
  }
  return Err("unknown native text menu id " + std::string(id));
}

}  // namespace tavlin::native_text
