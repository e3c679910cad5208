// The web views' text services: the spelling and grammar defaults, and the Edit menu's text
// items (spelling panel, checking, substitutions, dictation).
#pragma once

#include <array>
#include <string_view>

#include "lib/result.h"

namespace tavlin::native_text {

// Turns continuous spell checking and grammar checking on for every web view the program
// will create. Call before any web view exists; cannot fail.
void ensure_webkit_text_defaults();

struct TextMenuItem {
  std::string_view id;
  std::string_view label;
  std::string_view selector;  // the text action the item sends to the focused text view
  bool on_this_desktop;       // the web views here can do it (the menu shows only these)
};

// The one source of the Edit menu's text items: the menu takes ids and labels from here, the
// menu-event handler the action.
inline constexpr std::array<TextMenuItem, 5> NATIVE_TEXT_MENU_ITEMS{{
    // The spelling panel, a whole-document check, the substitutions panel and dictation have no
    // counterpart in these web views.
    {"text-show-spelling", "Show Spelling and Grammar", "showGuessPanel:", false},
    {"text-check-spelling", "Check Document Now", "checkSpelling:", false},
    {"text-toggle-continuous-spelling", "Check Spelling While Typing", "toggleContinuousSpellChecking:", true},
    {"text-show-substitutions", "Show Substitutions", "orderFrontSubstitutionsPanel:", false},
    {"text-start-dictation", "Start Dictation", "startDictation:", false},
}};

// True when `id` is one of the text items.
bool is_text_menu_id(std::string_view id);

// Sends the item's action to the focused web view. Fails off the main thread ("native text
// action requested off the main thread"), for an id outside the table ("unknown native text
// menu id <id>") and when no text view handles the action ("responder chain did not handle
// selector <selector>").
Status perform_text_menu_action(std::string_view id);

}  // namespace tavlin::native_text
