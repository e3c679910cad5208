// The application's menu bar as data: menus of items, each the program's own item (an id the
// menu-event handler matches), one of the platform's standard items, or a separator. The
// window shell turns it into native menus and reports the program's items by id.
#pragma once

#include <string>
#include <vector>

namespace tavlin::menu {

// Items whose behaviour is the platform's own; the shell handles them without the program.
enum class Standard { About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

// Who acts on an action item's key: the menu (the key chooses the item) or the page, which
// handles the key itself (the menu only shows it).
enum class KeyGoesTo { Menu, Page };

struct Item {
  enum class Kind { Action, Standard, Separator };
  Kind kind = Kind::Action;
  std::string id;           // Action: the text the menu-event handler receives
  std::string label;        // Action: the label shown; Standard: the platform's label
  std::string accelerator;  // Action: "CmdOrCtrl+Shift+N" or empty for none
  KeyGoesTo key_goes_to = KeyGoesTo::Menu;
  Standard standard = Standard::About;

  static Item action(std::string id, std::string label, std::string accelerator = {},
                     KeyGoesTo key_goes_to = KeyGoesTo::Menu) {
    Item item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.accelerator = std::move(accelerator);
    item.key_goes_to = key_goes_to;
    return item;
  }
  static Item platform(Standard standard) {
    Item item;
    item.kind = Kind::Standard;
    item.standard = standard;
    return item;
  }
  static Item separator() {
    Item item;
    item.kind = Kind::Separator;
    return item;
  }
};

struct Menu {
  std::string title;
  std::vector<Item> items;
};

// What the standard About item shows.
struct About {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string comments;
  std::string copyright;
};

struct MenuBar {
  std::vector<Menu> menus;  // left to right
  About about;
};

}  // namespace tavlin::menu
