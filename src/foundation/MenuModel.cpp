#include "foundation/MenuModel.h"

#include "foundation/TQString.h"

namespace tq {

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& t) const {
  for (const auto& i : items)
    if (i->title == t) return i;
  return nullptr;
}

MenuModel& MenuModel::mainMenu() {
  static MenuModel model;
  return model;
}

namespace {
std::shared_ptr<MenuItem> findDeep(const Menu& menu, const std::string& title) {
  for (const auto& i : menu.items) {
    if (i->title == title) return i;
    if (i->submenu)
      if (auto found = findDeep(*i->submenu, title)) return found;
  }
  return nullptr;
}
}  // namespace

std::shared_ptr<MenuItem> MenuModel::menuItemWithTitle(const std::string& title) const { return findDeep(_root, title); }

std::shared_ptr<MenuItem> MenuModel::addMenuItem(const std::string& path, const std::string& action,
                                                 const std::optional<std::string>& keyEquivalent, std::string* malformed) {
  auto components = split(path, '/');
  Menu* menu = &_root;
  std::shared_ptr<MenuItem> item;
  for (size_t c = 0; c < components.size(); ++c) {
    std::string component = components[c];
    bool before = false, placed = false;
    std::string reference;
    if (!component.empty() && component[0] == '[') {
      size_t close = component.find(']');
      std::string inside = close == std::string::npos ? "" : component.substr(1, close - 1);
      if (hasPrefix(inside, "Before:")) {
        before = true;
        reference = inside.substr(7);
      } else if (hasPrefix(inside, "After:")) {
        reference = inside.substr(6);
      }
      if (close == std::string::npos || reference.empty()) {
        if (malformed) *malformed = component;
        return nullptr;
      }
      placed = true;
      component = component.substr(close + 1);
    }
    item = menu->itemWithTitle(component);
    if (!item) {
      item = std::make_shared<MenuItem>(MenuItem{component, "", "", nullptr});
      auto pos = menu->items.end();
      if (placed) {
        for (auto it = menu->items.begin(); it != menu->items.end(); ++it)
          if ((*it)->title == reference) {
            pos = before ? it : it + 1;
            break;
          }
      }
      menu->items.insert(pos, item);
    }
    if (c + 1 < components.size()) {
      if (!item->submenu) item->submenu = std::make_shared<Menu>(Menu{item->title, {}});
      menu = item->submenu.get();
    }
  }
  if (item) {
    item->action = action;
    item->keyEquivalent = keyEquivalent.value_or("");
  }
  return item;
}

}  // namespace tq
