// A message list window: the message list of one mailbox above the message
// (MessageListModel and MessageView over one RepositoryViewer), the totals,
// the selected message's date and the progress gauge in the status bar.
// The main window also has the mailbox sidebar (MailboxTreeModel); a window
// opened with "Open in New Window" has none. The window title shows the
// mailbox and its unread count. Geometry and splitters are saved through
// the defaults under the window's frame name.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "app/RepositoryViewer.h"
#include "store/Mailbox.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QSplitter;
class QTableView;
class QTreeView;

namespace mirabox::ui {

class Actions;
class MailboxTreeModel;
class MessageListModel;
class MessageView;
class WindowServices;

class MainWindow : public QMainWindow {
 public:
  MainWindow(WindowServices& app, bool withSidebar);
  ~MainWindow() override;

  // Shows the mailbox's messages (the window keeps the mailbox).
  void showMailbox(const std::shared_ptr<Mailbox>& mailbox, const std::string& browserPath);
  // Shows a repository that belongs to no mailbox (found messages) under the title.
  void showRepository(const std::shared_ptr<MessageRepository>& repository, const std::string& title);
  // Whether the window's frame is saved when it closes (true).
  void setSavesFrame(bool flag) { _savesFrame = flag; }
  void setActionEnabled(const std::string& selector, bool enabled);
  const std::shared_ptr<Mailbox>& mailbox() const { return _mailbox; }
  RepositoryViewer* viewer() const { return _viewer.get(); }
  bool hasSidebar() const { return _tree != nullptr; }
  // The mailbox's path in the tree, or the title of a repository shown.
  const std::string& listTitle() const { return _browserPath; }

  // A menu action sent to this window; false when it is not this window's.
  bool perform(const std::string& selector);

  // The sidebar's tree was rebuilt, or counts changed.
  void reloadMailboxes();
  void refreshCounts();
  void setFetching(bool fetching);
  void setGauge(unsigned current, unsigned maximum);
  void updateTitle();

  // For tests and the screenshot: the widgets.
  QTableView* messageList() const { return _list; }
  MessageView* messageView() const { return _message; }
  QTreeView* mailboxTree() const { return _tree; }
  MessageListModel* listModel() const { return _model.get(); }
  QLabel* totalsLabel() const { return _totals; }
  QLineEdit* filterField() const { return _filter; }
  // The text find in the shown message: the next (or previous) occurrence
  // of the program's find text, selected; false (a beep) when none.
  bool findInMessage(bool forward);
  // enterSelection: the message's selected text becomes the find text;
  // false (a beep) for an empty selection.
  bool enterSelection();
  // The header fields above the message text.
  QLabel* summaryLabel() const { return _summary; }
  // Shows the message again (after the header choices changed).
  void redisplay() { displayChanged(); }
  // Selects the rows (as a click would) and shows the message.
  void selectRows(const std::vector<size_t>& rows);

  std::string frameName() const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void selectionChanged(bool fullHeader);
  void viewerChanged();
  void displayChanged();
  void applySelectionFromViewer();
  void mailboxActivated(const QModelIndex& index, bool newWindow);
  void saveFrame();
  void restoreFrame();
  void beep();
  void reportFirstRows();

  WindowServices& _app;
  std::shared_ptr<Mailbox> _mailbox;
  std::string _browserPath;
  std::unique_ptr<RepositoryViewer> _viewer;
  std::unique_ptr<MessageListModel> _model;
  QSplitter* _outer = nullptr;
  QSplitter* _inner = nullptr;
  QTreeView* _tree = nullptr;
  MailboxTreeModel* _treeModel = nullptr;
  QLineEdit* _filter = nullptr;
  QTableView* _list = nullptr;
  MessageView* _message = nullptr;
  QLabel* _summary = nullptr;
  QLabel* _totals = nullptr;
  QLabel* _clock = nullptr;
  QLabel* _status = nullptr;
  QProgressBar* _gauge = nullptr;
  Actions* _actions = nullptr;
  bool _syncing = false;
  bool _firstRowsReported = false;
  bool _savesFrame = true;
};

}  // namespace mirabox::ui
