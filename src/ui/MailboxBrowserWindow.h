// The mailbox browser as its own window: every mailbox in a column view,
// with a name field and the buttons to open the selected mailbox, create a
// mailbox beside it, delete it (after confirmation) and move the messages
// selected in the message list window in front into it. Thin: the
// behaviour is the application's MailboxBrowser.
#pragma once

#include <QWidget>

class QColumnView;
class QLineEdit;
class QPushButton;

namespace mirabox::ui {

class MailboxTreeModel;
class WindowServices;

class MailboxBrowserWindow : public QWidget {
 public:
  explicit MailboxBrowserWindow(WindowServices& app);

  // Applies the button rules to the current selection.
  void updateButtons();
  QColumnView* columnView() const { return _columns; }

 private:
  void selected(const QModelIndex& index);
  void open();
  void create();
  void remove();
  void transfer();

  WindowServices& _app;
  MailboxTreeModel* _model;
  QColumnView* _columns;
  QLineEdit* _name;
  QPushButton *_open, *_create, *_delete, *_transfer;
};

}  // namespace mirabox::ui
