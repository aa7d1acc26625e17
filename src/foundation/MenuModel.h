// The application's menu as data: items with a title, an action name, a key
// equivalent and an optional submenu. Bundles add items through menu
// directives; the desktop program builds its menu bar from this model.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct MenuItem;

struct Menu {
  std::string title;
  std::vector<std::shared_ptr<MenuItem>> items;
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
};

struct MenuItem {
  std::string title;
  std::string action;         // empty: no action
  std::string keyEquivalent;  // empty: none
  std::shared_ptr<Menu> submenu;
};

class MenuModel {
 public:
  static MenuModel& mainMenu();

  Menu& root() { return _root; }
  // menuItemWithTitle: — depth first through submenus.
  std::shared_ptr<MenuItem> menuItemWithTitle(const std::string& title) const;
  // addMenuItem:target:selector:keyEquivalent: for a "/"-separated path whose
  // components may carry "[Before:Ref]" or "[After:Ref]". Nothing when the
  // path is malformed (reported by the caller).
  std::shared_ptr<MenuItem> addMenuItem(const std::string& path, const std::string& action,
                                        const std::optional<std::string>& keyEquivalent, std::string* malformed);
  void clear() { _root.items.clear(); }

 private:
  Menu _root{"Main", {}};
};

}  // namespace tq
