// The menu bar and what its items do. The platform's standard items (About, Quit, the undo
// and clipboard items) are handled by the window shell; the program's own items forward a
// command to the page, show the capture window, send a text action to the focused page, or
// open a product page or the support mail.
#include <string>

#include "lib/capture/capture.h"
#include "lib/log.h"
#include "lib/opener.h"
#include "lib/startup/startup.h"
#include "manifest/manifest.h"
#include "native_text/native_text.h"
#include "support/support.h"

#ifndef TAVLIN_PRODUCT_SITE
#define TAVLIN_PRODUCT_SITE "https://morva.app"
#endif
#ifndef TAVLIN_COPYRIGHT_YEAR
#define TAVLIN_COPYRIGHT_YEAR "2026"
#endif

namespace tavlin::startup {
namespace {

constexpr const char* kSupportTarget = "support";
constexpr const char* kTextTarget = "tavlin_lib::native_text";
constexpr const char* kProductSite = TAVLIN_PRODUCT_SITE;

struct ProductPage {
  std::string_view id;
  std::string_view path;
};
constexpr ProductPage kProductPages[] = {
    {"privacy-policy", "/privacy"},
    {"terms-of-service", "/terms"},
    {"release-notes", "/release-notes"},
};

void open_address(std::string_view item_id, const std::string& address) {
  if (auto s = opener::open_url(address); !s)
    log::error(kSupportTarget, "menu: open_url failed for " + std::string(item_id) + ": " + s.error());
}

}  // namespace

bool is_forwarded_menu_command(std::string_view id) {
  for (std::string_view forwarded : kForwardedMenuCommands)
    if (forwarded == id) return true;
  return false;
}

menu::MenuBar build_menu_bar() {
  using menu::Item;
  using menu::Standard;
  menu::MenuBar bar;
  bar.about = menu::About{
      .name = "Morva",
      .version = kVersionText,
      .authors = {manifest::kMakerName},
      .comments = "Editor for longform research writing.",
      .copyright = std::string("Copyright \u00a9 ") + TAVLIN_COPYRIGHT_YEAR + " " + manifest::kMakerName,
  };
  // The application menu keeps the items this desktop has: About and Quit (services, hiding
  // and showing applications have no counterpart here).
  bar.menus.push_back({"Morva", {Item::platform(Standard::About), Item::separator(), Item::platform(Standard::Quit)}});
  bar.menus.push_back({"File",
                       {Item::action("new-document", "New Document", "CmdOrCtrl+N"),
                        Item::action("capture-bit", "Capture Bit", "CmdOrCtrl+Shift+N"),
                        Item::action("open-workspace", "Open Workspace\u2026"), Item::separator(),
                        // The page saves on its own key everywhere, form fields and dialogs
                        // included, through the open editor's save when there is one.
                        Item::action("save", "Save", "CmdOrCtrl+S", menu::KeyGoesTo::Page),
                        Item::action("snapshot", "Snapshot", "CmdOrCtrl+Shift+S")}});
  menu::Menu edit{"Edit",
                  {Item::platform(Standard::Undo), Item::platform(Standard::Redo), Item::separator(),
                   Item::platform(Standard::Cut), Item::platform(Standard::Copy), Item::platform(Standard::Paste),
                   Item::platform(Standard::SelectAll)}};
  // The text items this desktop can do, from their one table: the spelling group (the first
  // three) and the input group, each after a separator. An item that would do nothing is left
  // out rather than shown dead.
  int last_group = -1;
  for (std::size_t i = 0; i < native_text::NATIVE_TEXT_MENU_ITEMS.size(); ++i) {
    const auto& text_item = native_text::NATIVE_TEXT_MENU_ITEMS[i];
    if (!text_item.on_this_desktop) continue;
    const int group = i < 3 ? 0 : 1;
    if (group != last_group) edit.items.push_back(Item::separator());
    last_group = group;
    edit.items.push_back(Item::action(std::string(text_item.id), std::string(text_item.label)));
  }
  bar.menus.push_back(std::move(edit));
  bar.menus.push_back({"Help",
                       {Item::action("check-for-updates", "Check for updates\u2026"), Item::separator(),
                        Item::action("report-problem", "Report a problem\u2026"), Item::separator(),
                        Item::action("privacy-policy", "Privacy Policy"),
                        Item::action("terms-of-service", "Terms of Service"),
                        Item::action("release-notes", "Release Notes")}});
  return bar;
}

void handle_menu_event(App& app, std::string_view item_id) {
  if (is_forwarded_menu_command(item_id)) {
    try {
      app.emit(kMenuCommandEvent, Json(std::string(item_id)));
    } catch (const std::exception& e) {
      log::warn(kLogTarget, std::string("failed to emit native menu event: ") + e.what());
    }
    return;
  }
  if (item_id == "capture-bit") {
    capture::show_capture_window(app);
    return;
  }
  for (const auto& page : kProductPages) {
    if (page.id == item_id) return open_address(item_id, std::string(kProductSite) + std::string(page.path));
  }
  if (item_id == "report-problem") return open_address(item_id, support::build_support_mailto());
  if (native_text::is_text_menu_id(item_id)) {
    if (auto s = native_text::perform_text_menu_action(item_id); !s)
      log::warn(kTextTarget, "failed to dispatch native text menu action " + std::string(item_id) + ": " + s.error());
    return;
  }
}

}  // namespace tavlin::startup
