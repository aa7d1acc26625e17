// The menu model (the "Menu" directives) as QActions in a menu bar. Each
// action carries its selector and sends it to the window in front (the
// active MainWindow), or to the application for what belongs to no window
// (getting mail, quitting, the mailbox browser). Shortcuts are the ones
// people expect here, given by selector: Ctrl+N, Ctrl+R, Ctrl+Shift+R,
// Ctrl+F, Delete, Ctrl+Z, Ctrl+Q, F5.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <functional>
#include <map>
#include <string>

#include "foundation/MenuModel.h"

class QAction;
class QMenuBar;
class QWidget;

namespace mirabox::ui {

class Actions : public QObject {
 public:
  // Performs a selector; false when nobody handled it.
  using Router = std::function<bool(const std::string& selector)>;

  Actions(Router router, QObject* parent = nullptr);

  // The shortcut for a selector (empty for none).
  static QKeySequence shortcutForSelector(const std::string& selector);
  // Loads the main bundle's "Menu" directives into the menu model once.
  static void loadMenuDirectives();
  // Fills a menu bar from the model; the window gets the actions so that the
  // shortcuts work in it.
  void populate(QMenuBar* bar, QWidget* window, const tq::Menu& root = tq::MenuModel::mainMenu().root());
  QAction* actionForSelector(const std::string& selector) const;
  // Enables an action by selector (greyed-out ones stay in the menu).
  void setEnabled(const std::string& selector, bool enabled);
  bool trigger(const std::string& selector);

 private:
  Router _router;
  std::multimap<std::string, QAction*> _actions;
};

}  // namespace mirabox::ui
