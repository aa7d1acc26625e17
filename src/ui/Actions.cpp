/*
 * Turns the menu model into QActions and sends each one back out as a selector string. populate
 * walks the model, gives every leaf item its shortcut and records the action under its selector in
 * _actions, which actionForSelector and setEnabled then search. A chosen action and trigger both
 * end in _router, which performs the selector.
 */
#include "ui/Actions.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "foundation/Bundle.h"
#include "foundation/TQResourceLoader.h"

namespace mirabox::ui {

Actions::Actions(Router router, QObject* parent) : QObject(parent), _router(std::move(router)) {}

QKeySequence Actions::shortcutForSelector(const std::string& s) {
  static const std::map<std::string, QKeySequence> table = {
      {"compose:", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {"replyMessage:", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {"replyAllMessage:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {"findMessages:", QKeySequence(Qt::CTRL | Qt::Key_F)},
      {"findNext:", QKeySequence(Qt::CTRL | Qt::Key_G)},
      {"findPrevious:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
      {"enterSelection:", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {"filterMessages:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
      {"deleteSelectedMessages:", QKeySequence(Qt::Key_Delete)},
      {"undeleteSelectedMessages:", QKeySequence(Qt::CTRL | Qt::Key_Z)},
      {"terminate:", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"retrieveMail:", QKeySequence(Qt::Key_F5)},
      {"showFullHeader:", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
      {"openInNewWindow:", QKeySequence(Qt::CTRL | Qt::Key_O)},
  };
  auto it = table.find(s);
  return it == table.end() ? QKeySequence() : it->second;
}

// The flag is set before the load, so only the first call in the process does anything. A model
// that already holds items is kept as it is.
void Actions::loadMenuDirectives() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  if (tq::MenuModel::mainMenu().root().items.empty())
    tq::TQResourceLoader::loadMenusWithBundle(tq::Bundle::mainBundle());
}

void Actions::populate(QMenuBar* bar, QWidget* window, const tq::Menu& root) {
  // Held in a std::function and captured by reference so that the lambda can call itself for
  // nested submenus.
  std::function<void(QMenu*, const tq::Menu&)> fill = [&](QMenu* menu, const tq::Menu& model) {
    for (const auto& item : model.items) {
      if (item->submenu) {
        fill(menu->addMenu(QString::fromStdString(item->title)), *item->submenu);
        continue;
      }
      auto* action = menu->addAction(QString::fromStdString(item->title));
      std::string selector = item->action;
      action->setData(QString::fromStdString(selector));
      action->setShortcut(shortcutForSelector(selector));
      action->setShortcutContext(Qt::WindowShortcut);
      connect(action, &QAction::triggered, this, [this, selector] { _router(selector); });
      // A window shortcut works through the widgets its action is added to; the menu still owns
      // the action.
      if (window) window->addAction(action);
      _actions.emplace(selector, action);
    }
  };
  for (const auto& top : root.items) {
    // A menu bar entry needs a submenu, so a plain top-level item is skipped.
    if (!top->submenu) continue;
    fill(bar->addMenu(QString::fromStdString(top->title)), *top->submenu);
  }
}

QAction* Actions::actionForSelector(const std::string& selector) const {
  auto it = _actions.find(selector);
  return it == _actions.end() ? nullptr : it->second;
}

void Actions::setEnabled(const std::string& selector, bool enabled) {
  // Several items can share one selector, and all of them are enabled or greyed together.
  auto [from, to] = _actions.equal_range(selector);
  for (auto it = from; it != to; ++it) it->second->setEnabled(enabled);
}

bool Actions::trigger(const std::string& selector) { return _router(selector); }

}  // namespace mirabox::ui
