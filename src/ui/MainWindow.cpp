/*
 * Builds a message list window and keeps its widgets in step with one RepositoryViewer. Input
 * arrives as list selections, as selectors sent to perform and as keys and clicks caught in
 * eventFilter; these act on the viewer, which reports back through viewerChanged (rows, totals,
 * selection) and displayChanged (the message pane). The _syncing flag marks selection changes that
 * come from the viewer, so that they are not sent back to it as a user's. The viewer and the list
 * model are replaced together in showRepository, the model being dropped first because it refers
 * to the viewer. Having a sidebar tree or not is what tells the main window from the others.
 */
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <ctime>

#include "app/MailboxBrowser.h"
#include "app/MessageFinder.h"
#include "app/MessagePaneHeader.h"
#include "filters/Font.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
#include "store/BerkleyMailbox.h"
#include "ui/Actions.h"
#include "ui/MailboxTreeModel.h"
#include "ui/MessageListModel.h"
#include "ui/MessageView.h"
#include "ui/WindowServices.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The pane's header fields as rich text, in the header font.
QString summaryHtml(const Header& header) {
  Font font = MessagePaneHeader::font();
  QString style = QStringLiteral("font-family:'%1'; font-size:%2pt;")
                      .arg(q(font.familyName()).toHtmlEscaped())
                      .arg(font.pointSize() > 0 ? font.pointSize() : 12.0);
  // The colour goes in as "#rrggbb", so a red of 1 with no green or blue gives " color:#ff0000;".
  // With no colour set the label keeps the palette's text colour.
  if (auto c = MessagePaneHeader::color())
    style += QStringLiteral(" color:%1;").arg(QColor::fromRgbF(float(c->red), float(c->green), float(c->blue)).name());
  QString nameStyle;
  if (MessagePaneHeader::boldNames()) nameStyle += QStringLiteral("font-weight:bold;");
  if (MessagePaneHeader::underlinedNames()) nameStyle += QStringLiteral("text-decoration:underline;");
  QString html = QStringLiteral("<table cellspacing=0 cellpadding=1 style=\"%1\">").arg(style);
  // Names and values are escaped because they are message text placed inside HTML: a sender
  // written as <a@b> would otherwise be taken for a tag. simplified() first folds line breaks and
  // runs of blanks into one space.
  for (const auto& field : MessagePaneHeader::fieldsOfHeader(header))
    html += QStringLiteral("<tr><td style=\"padding-right:8px;%1\">%2:</td><td>%3</td></tr>")
                .arg(nameStyle, q(field.name).toHtmlEscaped(), q(field.value).simplified().toHtmlEscaped());
  return html + QStringLiteral("</table>");
}
}  // namespace

// Without a sidebar _tree and _treeModel stay null, and the other methods test for that. The
// actions and the saved frame come last, since they need the menu bar and both splitters.
MainWindow::MainWindow(WindowServices& app, bool withSidebar) : _app(app) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(app.icon());
  _outer = new QSplitter(Qt::Horizontal, this);
  _outer->setObjectName("MailboxSplit");
  if (withSidebar) {
    _tree = new QTreeView(_outer);
    _tree->setObjectName("MailboxTree");
    _treeModel = new MailboxTreeModel(app.browser(), this);
    _treeModel->setDropHandler(
        [this](const std::string& path, uintptr_t viewer) { return _app.transferDrop(path, viewer); });
    // setCountable refreshes the counts at once, so the app can be asked isCountable before this
    // constructor has finished.
    _treeModel->setCountable([this](const Mailbox& m) { return _app.isCountable(m); });
    _tree->setModel(_treeModel);
    _tree->setHeaderHidden(true);
    _tree->setUniformRowHeights(true);
    _tree->setAcceptDrops(true);
    _tree->setDropIndicatorShown(true);
    _tree->setDragDropMode(QAbstractItemView::DropOnly);
    _tree->header()->setStretchLastSection(false);
    _tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The counts take what five digits need; the names the rest, cut in
    // the middle so that two accounts of one user stay apart
    // ("alice@imap…org - INBOX").
    _tree->header()->setMinimumSectionSize(1);
    _tree->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    _tree->header()->resizeSection(1, _tree->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 8);
    _tree->setTextElideMode(Qt::ElideMiddle);
    _tree->expandAll();
    connect(_tree, &QTreeView::clicked, this, [this](const QModelIndex& i) { mailboxActivated(i, false); });
    connect(_tree, &QTreeView::activated, this, [this](const QModelIndex& i) { mailboxActivated(i, false); });
    // A double click also delivers the clicked signal of its first press, so the mailbox is opened
    // here first and then in a window of its own. A repeated clicked or activated for the mailbox
    // already shown is dropped in mailboxActivated.
    connect(_tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { mailboxActivated(i, true); });
  }
  _inner = new QSplitter(Qt::Vertical, _outer);
  _inner->setObjectName("MessageSplit");
  // The quick filter above the list.
  auto* listPane = new QWidget(_inner);
  auto* listLayout = new QVBoxLayout(listPane);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(2);
  _filter = new QLineEdit(listPane);
  _filter->setObjectName("QuickFilter");
  _filter->setPlaceholderText(QStringLiteral("Filter by sender or subject"));
  _filter->setClearButtonEnabled(true);
  _filter->installEventFilter(this);
  // Typing filters at every change; with no repository shown yet there is no viewer and the text
  // has no effect.
  connect(_filter, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (_viewer) _viewer->setFilterText(text.toStdString());
  });
  _list = new QTableView(listPane);
  listLayout->addWidget(_filter);
  listLayout->addWidget(_list, 1);
  _list->setObjectName("MessageList");
  _list->setSelectionBehavior(QAbstractItemView::SelectRows);
  _list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _list->setShowGrid(false);
  _list->setAlternatingRowColors(true);
  _list->setWordWrap(false);
  _list->setDragEnabled(true);
  _list->setDragDropMode(QAbstractItemView::DragOnly);
  _list->verticalHeader()->hide();
  _list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  _list->verticalHeader()->setDefaultSectionSize(QFontMetrics(QApplication::font()).height() + 6);
  _list->horizontalHeader()->setHighlightSections(false);
  _list->horizontalHeader()->setSectionsClickable(true);
  _list->installEventFilter(this);
  // Both the list and its viewport are watched, because key events go to the list while paint and
  // mouse events go to the viewport.
  _list->viewport()->installEventFilter(this);
  // The sorting is switched on the class and not on this window's viewer, so nothing of the window
  // is captured. A column without a sorting method gives an empty string and the click does
  // nothing.
  connect(_list->horizontalHeader(), &QHeaderView::sectionClicked, this, [](int column) {
    std::string method = MessageListModel::sortingMethodForColumn(column);
    if (!method.empty()) RepositoryViewer::switchToSorting(method);
  });
  auto* pane = new QWidget(_inner);
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(0);
  _summary = new QLabel(pane);
  _summary->setObjectName("MessageSummary");
  _summary->setTextFormat(Qt::RichText);
  _summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _summary->setContentsMargins(10, 8, 10, 8);
  _summary->setAutoFillBackground(true);
  _summary->setBackgroundRole(QPalette::AlternateBase);
  _summary->hide();
  _message = new MessageView(pane);
  _message->setObjectName("MessageView");
  _message->setFrameShape(QFrame::NoFrame);
  _message->document()->setDocumentMargin(10);
  paneLayout->addWidget(_summary);
  paneLayout->addWidget(_message, 1);
  _message->installEventFilter(this);
  _message->setAttachmentHandler(
      [this](const std::shared_ptr<TextAttachment>& a) { _app.openAttachment(_viewer.get(), a); });
  _message->setMailtoHandler([this](const QUrl& url) { _app.composeMailto(url.toString().toStdString()); });
  _inner->setStretchFactor(0, 2);
  _inner->setStretchFactor(1, 3);
  _outer->setStretchFactor(0, 0);
  _outer->setStretchFactor(1, 1);
  setCentralWidget(_outer);

  _totals = new QLabel(this);
  _totals->setObjectName("Totals");
  _status = new QLabel(this);
  _clock = new QLabel(this);
  _clock->setObjectName("Clock");
  _gauge = new QProgressBar(this);
  _gauge->setMaximumWidth(160);
  _gauge->setTextVisible(false);
  _gauge->hide();
  statusBar()->addWidget(_totals, 1);
  statusBar()->addWidget(_status);
  statusBar()->addPermanentWidget(_gauge);
  statusBar()->addPermanentWidget(_clock);

  // The window has the first say on a selector; only when perform returns false is it passed on to
  // the app's route.
  _actions = new Actions([this](const std::string& s) { return perform(s) || _app.route(s); }, this);
  _actions->populate(menuBar(), this);
  // These three act on the sidebar's tree, which this window does not have.
  if (!withSidebar)
    for (const char* s : {"openInNewWindow:", "addMailbox:", "deleteMailbox:"}) _actions->setEnabled(s, false);
  restoreFrame();
}

// Teardown runs from the view inwards: the selection signals are cut so that no slot runs on a
// half-dismantled window, the view lets go of the model, and the model goes before the viewer it
// refers to. The app is told last.
MainWindow::~MainWindow() {
  if (_list && _list->selectionModel()) disconnect(_list->selectionModel(), nullptr, this, nullptr);
  _list->setModel(nullptr);
  _model.reset();
  _viewer.reset();
  _app.windowClosed(this);
}

std::string MainWindow::frameName() const {
  // A mailbox's own window keeps its frame under the mailbox's title.
  return _tree ? std::string("MainWindow") : _browserPath;
}

// The previous mailbox is held in a local pointer until the new list stands, and only then
// released through the app. Showing the same mailbox again makes a new viewer but releases
// nothing.
void MainWindow::showMailbox(const std::shared_ptr<Mailbox>& mailbox, const std::string& browserPath) {
  auto previous = _mailbox;
  _mailbox = mailbox;
  showRepository(mailbox->repository(), browserPath);
  if (_tree) {
    QModelIndex at = _treeModel->indexOfPath(browserPath);
    if (at.isValid()) _tree->setCurrentIndex(at);
  }
  if (previous && previous != mailbox) _app.windowReleasesMailbox(this, previous);
  updateTitle();
}

// The old selection model, the model and the viewer are taken down in that order before the new
// ones are made, as in the destructor. This also serves showMailbox, which sets _mailbox before it
// calls here.
void MainWindow::showRepository(const std::shared_ptr<MessageRepository>& repository, const std::string& title) {
  if (_list->selectionModel()) disconnect(_list->selectionModel(), nullptr, this, nullptr);
  _list->setModel(nullptr);
  _model.reset();
  _viewer.reset();
  _message->clearText();
  {
    // Another list: no filter (the viewer is made without one).
    QSignalBlocker block(_filter);
    _filter->clear();
  }
  _browserPath = title;
  _viewer = std::make_unique<RepositoryViewer>(repository);
  // viewerChanged returns at once while _model is null, so a change reported before the model is
  // made does nothing; the call further down fills the list.
  _viewer->setChangeHandler([this] { viewerChanged(); });
  _viewer->setDisplayHandler([this] { displayChanged(); });
  _model = std::make_unique<MessageListModel>(*_viewer);
  _list->setModel(_model.get());
  auto* header = _list->horizontalHeader();
  header->setSectionResizeMode(MessageListModel::kMark, QHeaderView::Fixed);
  header->resizeSection(MessageListModel::kMark, 40);
  header->resizeSection(MessageListModel::kNumber, 48);
  header->resizeSection(MessageListModel::kDate, 120);
  header->resizeSection(MessageListModel::kFrom, 190);
  header->setSectionResizeMode(MessageListModel::kSubject, QHeaderView::Stretch);
  header->resizeSection(MessageListModel::kSize, 80);
  // setModel gives the view a new selection model, so this connection has to be made again for
  // each repository and must come after setModel.
  connect(_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!_syncing) selectionChanged(false);
  });
  viewerChanged();
  // The first unread message is in view the first time.
  if (auto unread = _viewer->firstUnreadRow())
    _list->scrollTo(_model->index(static_cast<int>(*unread), 0), QAbstractItemView::PositionAtCenter);
  else if (_viewer->rowCount())
    _list->scrollToBottom();
  updateTitle();
}

void MainWindow::setActionEnabled(const std::string& selector, bool enabled) {
  _actions->setEnabled(selector, enabled);
}

// Selects through the view's selection model with _syncing unset, so selectionChanged runs and
// hands the rows to the viewer just as after a click. An empty vector clears the selection.
void MainWindow::selectRows(const std::vector<size_t>& rows) {
  QItemSelection selection;
  for (size_t r : rows)
    selection.select(_model->index(static_cast<int>(r), 0),
                     _model->index(static_cast<int>(r), MessageListModel::kColumnCount - 1));
  _list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // The last row becomes the current one. NoUpdate keeps the selection as it was made: for rows 2
  // and 5, both stay selected and the keyboard goes on from row 5.
  if (!rows.empty())
    _list->selectionModel()->setCurrentIndex(_model->index(static_cast<int>(rows.back()), 0),
                                             QItemSelectionModel::NoUpdate);
}

// Carries the selection from the view to the viewer; applySelectionFromViewer goes the other way.
// The rows must be set before messageSelected, which works from the viewer's selection.
void MainWindow::selectionChanged(bool fullHeader) {
  if (!_viewer) return;
  std::vector<size_t> rows;
  for (const QModelIndex& i : _list->selectionModel()->selectedRows()) rows.push_back(static_cast<size_t>(i.row()));
  _viewer->setSelectedRows(rows);
  _viewer->messageSelected(fullHeader);
}

// Makes the view show the rows the viewer holds as selected. While _syncing is set the
// selectionChanged signal is ignored; otherwise the viewer would be given back its own selection
// and asked to show the message again. The flag is cleared at the end and not put back to its
// former value, so a caller cannot count on it staying set.
void MainWindow::applySelectionFromViewer() {
  _syncing = true;
  QItemSelection selection;
  for (size_t r : _viewer->selectedRows())
    selection.select(_model->index(static_cast<int>(r), 0),
                     _model->index(static_cast<int>(r), MessageListModel::kColumnCount - 1));
  _list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!_viewer->selectedRows().empty()) {
    QModelIndex current = _model->index(static_cast<int>(_viewer->selectedRows().back()), 0);
    _list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    _list->scrollTo(current);
  }
  _syncing = false;
}

// Runs when the viewer's rows have changed. Resetting the model makes the view forget its
// selection, which is why the selection is applied again straight after the reload.
void MainWindow::viewerChanged() {
  if (!_model) return;
  _syncing = true;
  _model->reload();
  _syncing = false;
  applySelectionFromViewer();
  _totals->setText(q(_viewer->totalsLine()));
  // With no shown row and a selection of none or several, the pane is brought up to date here.
  // With exactly one row selected it is left alone: 3 selected rows and no shown row lead to
  // displayChanged, 1 selected row does not.
  if (!_viewer->shownRow() && _viewer->selectedRows().size() != 1) displayChanged();
  updateTitle();
  _app.countsMayHaveChanged();
}

// Fills the pane, the date and the header summary from the viewer's shown message, or empties all
// three when there is none.
void MainWindow::displayChanged() {
  if (!_viewer) return;
  if (_viewer->shownMessage()) {
    _message->showText(_viewer->messageText().textStorage());
    // Stays empty when the header yields no date, which blanks the clock instead of leaving the
    // previous message's date there.
    std::string when;
    if (auto tm = _viewer->shownMessage()->header()->unixDate()) {
      char buf[64];
      strftime(buf, sizeof buf, "%a %e %b %Y %H:%M", &*tm);
      when = buf;
    }
    _clock->setText(q(when));
    // The header fields HeaderDetail chooses, in its order and style, above
    // the text (the raw header, in full-header mode, is in the text itself).
    _summary->setText(summaryHtml(*_viewer->shownMessage()->header()));
    // The layout holds two widgets, the summary and the message, so place 0 is above and 1 below.
    // The summary is taken out before it is put in again: from summary, message it becomes message
    // alone, and inserting at 1 gives message, summary. The message keeps its stretch factor
    // throughout.
    if (auto* layout = qobject_cast<QVBoxLayout*>(_summary->parentWidget()->layout())) {
      int place = MessagePaneHeader::placedAbove() ? 0 : 1;
      if (layout->indexOf(_summary) != place) {
        layout->removeWidget(_summary);
        layout->insertWidget(place, _summary);
      }
    }
    _summary->setVisible(!_viewer->showsFullHeader());
    // Shown means read: the row loses its mark.
    if (auto row = _viewer->shownRow())
      emit _model->dataChanged(_model->index(static_cast<int>(*row), 0),
                               _model->index(static_cast<int>(*row), MessageListModel::kColumnCount - 1));
    updateTitle();
    // Showing a message can mark it read, so the counts held elsewhere may be stale too.
    _app.countsMayHaveChanged();
  } else {
    _message->clearText();
    _clock->clear();
    _summary->hide();
  }
}

// For the path "INBOX" with 3 unread the title begins "INBOX (3 unread)"; with none unread, or no
// viewer, the bracket is left out.
void MainWindow::updateTitle() {
  std::string name = _browserPath.empty() ? "Mirabox" : _browserPath;
  size_t unread = _viewer ? _viewer->unreadCount() : 0;
  std::string title = name;
  if (unread) title += tq::stringWithFormat(" (%zu unread)", unread);
  title += " \u2014 Mirabox";
  setWindowTitle(q(title));
}

// Rebuilding the items loses the tree's expansion and current row, so both are put back. Setting
// the current index emits neither clicked nor activated, so no mailbox is opened by it.
void MainWindow::reloadMailboxes() {
  if (!_treeModel) return;
  _treeModel->reload();
  _tree->expandAll();
  QModelIndex at = _treeModel->indexOfPath(_browserPath);
  if (at.isValid()) _tree->setCurrentIndex(at);
}

void MainWindow::refreshCounts() {
  if (_treeModel) _treeModel->refreshCounts();
  updateTitle();
}

// The retrieve action is disabled while a fetch runs, so this window's menu cannot start a second
// one on top of it.
void MainWindow::setFetching(bool fetching) {
  _gauge->setVisible(fetching);
  _status->setText(fetching ? QStringLiteral("Getting mail\u2026") : QString());
  _actions->setEnabled("retrieveMail:", !fetching);
}

void MainWindow::setGauge(unsigned current, unsigned maximum) {
  // A maximum of 0 would turn the progress bar into a busy indicator, so 1 is used and the bar
  // stands empty. The value is held to the maximum: 7 of 5 shows as 5.
  _gauge->setMaximum(static_cast<int>(maximum ? maximum : 1));
  _gauge->setValue(static_cast<int>(std::min(current, maximum)));
}

void MainWindow::mailboxActivated(const QModelIndex& index, bool newWindow) {
  if (!index.isValid()) return;
  // A click may land on the count in column 1, while the path and the mailbox flag are read from
  // the name in column 0.
  QModelIndex name = index.siblingAtColumn(0);
  std::string path = name.data(MailboxTreeModel::kPathRole).toString().toStdString();
  // The browser's selection follows the click for folders too, so this comes before the test that
  // stops at anything but a mailbox.
  _app.browser().selectPath(path);
  if (!name.data(MailboxTreeModel::kIsMailboxRole).toBool()) return;
  auto mailbox = _app.browser().mailboxAtPath(path);
  if (!mailbox) return;
  // Opening the mailbox already shown here would rebuild the list and lose its selection and
  // filter. A request for a new window goes through all the same.
  if (!newWindow && mailbox == _mailbox) return;
  _app.openMailbox(mailbox, path, newWindow ? nullptr : this);
}

void MainWindow::beep() { QApplication::beep(); }

// Searches from the cursor's present selection, wrapping round at the end of the text. QString and
// QTextCursor both count in UTF-16 units, so the range found can be used as cursor positions
// directly. The two strings must outlive the call, as the views only point into them.
bool MainWindow::findInMessage(bool forward) {
  std::string needle = MessageFinder::findString();
  QString text = _message->document()->toPlainText();
  QString find = QString::fromStdString(needle);
  QTextCursor cursor = _message->textCursor();
  auto range = MessageFinder::findInText(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())),
      std::u16string_view(reinterpret_cast<const char16_t*>(find.utf16()), static_cast<size_t>(find.size())),
      static_cast<size_t>(cursor.selectionStart()),
      static_cast<size_t>(cursor.selectionEnd() - cursor.selectionStart()), forward, /*wrap=*/true,
      MessageFinder::ignoresCase());
  if (!range) {
    beep();
    return false;
  }
  // The first call sets the anchor and the second moves the cursor away from it: a range of 4 to 9
  // selects the five units 4 to 8 and leaves the cursor at 9, from where the next search goes on.
  cursor.setPosition(static_cast<int>(range->first));
  cursor.setPosition(static_cast<int>(range->second), QTextCursor::KeepAnchor);
  _message->setTextCursor(cursor);
  _message->ensureCursorVisible();
  return true;
}

// Line breaks are stored as '\n' because findInMessage searches the document's plain text, where
// paragraphs end that way; a find text with U+2029 in it would not match across paragraphs.
bool MainWindow::enterSelection() {
  QString selected = _message->textCursor().selectedText();
  // Paragraph breaks in a selection come as U+2029.
  selected.replace(QChar(0x2029), QLatin1Char('\n'));
  if (selected.isEmpty()) {
    beep();
    return false;
  }
  MessageFinder::setFindString(selected.toStdString(), this);
  return true;
}

// True means the selector was dealt with here, even if that came to no more than a beep; false
// lets the constructor's handler pass it on to the app. Selectors that need no message list are
// tested before the check for a viewer.
bool MainWindow::perform(const std::string& s) {
  if (s == "openInNewWindow:") {
    if (!_tree) return false;
    QModelIndex at = _tree->currentIndex();
    // With no current row there is nothing to open, but the selector still counts as handled.
    if (!at.isValid()) return true;
    mailboxActivated(at, true);
    return true;
  }
  if (s == "addMailbox:") return _app.createMailboxInteractively(this), true;
  // The result is the app's own, so composeFrom decides whether the selector counts as handled.
  if (s == "compose:" || s == "replyMessage:" || s == "replyAllMessage:" || s == "forwardMessage:")
    return _app.composeFrom(this, s);
  if (s == "deleteMailbox:") return _app.deleteSelectedMailbox(), true;
  if (!_viewer) return false;
  if (s == "deleteSelectedMessages:") {
    if (!_viewer->deleteSelectedMessages()) beep();
    return true;
  }
  if (s == "undeleteSelectedMessages:") {
    if (!_viewer->undeleteSelectedMessages()) beep();
    return true;
  }
  if (s == "compactMailbox:") return _viewer->compactMailbox(), true;
  if (s == "markSelectedMessagesRead:" || s == "markSelectedMessagesUnread:") {
    if (!_viewer->markSelectedMessagesRead(s == "markSelectedMessagesRead:")) beep();
    return true;
  }
  if (s == "showFullHeader:") {
    if (_viewer->selectedRows().size() != 1) return beep(), true;
    // Toggles between the raw and the filtered form by asking for the opposite of what is shown
    // now.
    _viewer->messageSelected(!_viewer->showsFullHeader());
    if (!_viewer->showsFullHeader()) {
      // Back from the raw form: show the filtered text again.
      auto rows = _viewer->selectedRows();
      // The rows were copied beforehand because this empties the viewer's own list. Passing
      // through an empty selection makes the viewer drop the message before it is chosen again.
      _viewer->setSelectedRows({});
      _viewer->messageSelected(false);
      _viewer->setSelectedRows(rows);
      _viewer->messageSelected(false);
    }
    return true;
  }
  if (s == "findMessages:") return _app.showFindPanel(), true;
  // The find's result is dropped: a failed search has beeped already and is still a handled
  // action.
  if (s == "findNext:" || s == "findPrevious:") return findInMessage(s == "findNext:"), true;
  if (s == "enterSelection:") return enterSelection(), true;
  if (s == "filterMessages:") {
    _filter->setFocus();
    _filter->selectAll();
    return true;
  }
  // Sorting by "From" and by "DisplayFrom" are separate menu choices; a click on the sender
  // column's header uses "DisplayFrom".
  static const std::pair<const char*, const char*> sorts[] = {
      {"switchToSortingByNumber:", "Number"}, {"switchToSortingByDate:", "Date"},
      {"switchToSortingBySize:", "Size"},     {"switchToSortingBySubject:", "Subject"},
      {"switchToSortingByFrom:", "From"},     {"switchToSortingByDisplayFrom:", "DisplayFrom"}};
  for (const auto& [selector, method] : sorts)
    if (s == selector) return RepositoryViewer::switchToSorting(method), true;
  return false;
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) _app.windowActivated(this);
  return QMainWindow::event(event);
}

// Returning true stops the event before the watched widget sees it, so each shortcut here replaces
// the widget's own handling of that key or click. Everything else goes on to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _filter && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Escape is taken only while there is text to clear; in an empty field it passes on as an
    // ordinary key.
    if (key->key() == Qt::Key_Escape && !_filter->text().isEmpty()) {
      _filter->clear();
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Into the list, on its first row when nothing is selected.
      _list->setFocus();
      if (_viewer && _viewer->rowCount() && _viewer->selectedRows().empty()) selectRows({0});
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress && (watched == _list || watched == _message)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Space pages the message even when the list has the focus, so one can read on without leaving
    // the list.
    if (key->key() == Qt::Key_Space) {
      _message->pageDown(key->modifiers() & Qt::ShiftModifier);
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      perform("deleteSelectedMessages:");
      return true;
    }
    if (watched == _list && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // Return shows the key row.
      QModelIndex current = _list->currentIndex();
      // Several selected rows shrink to the current one: with rows 3 to 6 selected and 6 current,
      // only 6 stays and its message is shown.
      if (current.isValid()) selectRows({static_cast<size_t>(current.row())});
      return true;
    }
    if (watched == _message && key->key() == Qt::Key_Tab) {
      _list->setFocus();
      return true;
    }
  }
  if (watched == _list->viewport() && event->type() == QEvent::Paint && _model && _model->rowCount() > 0 &&
      !_firstRowsReported) {
    // The flag is set before the timer fires, so further paints queue no second report, and it is
    // not reset when another repository is shown. The zero timer puts the report after the paint
    // event now being handled.
    _firstRowsReported = true;
    QTimer::singleShot(0, this, [this] { reportFirstRows(); });
  }
  if (watched == _list->viewport() && event->type() == QEvent::MouseButtonPress && _viewer) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->modifiers() & Qt::ControlModifier) {
      // Ctrl-click on the one selected row: its raw header and body.
      QModelIndex at = _list->indexAt(mouse->position().toPoint());
      // Left to the view, a Ctrl-click on a selected row would deselect it. Any other Ctrl-click
      // falls through and extends or reduces the selection as usual.
      if (at.isValid() && _viewer->selectedRows() == std::vector<size_t>{static_cast<size_t>(at.row())}) {
        _viewer->messageSelected(true);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::reportFirstRows() {
  // MIRABOX_FIRST_ROWS names a file that receives, once, the rows the list
  // painted first (number, sender, subject, tab-separated) and the time
  // since the process started: what a test or a benchmark waits for.
  const char* file = getenv("MIRABOX_FIRST_ROWS");
  if (!file || !*file || !_model) return;
  int first = _list->rowAt(0), last = _list->rowAt(_list->viewport()->height() - 1);
  // rowAt gives -1 where there is no row. With 5 rows in a taller viewport the bottom edge has
  // none, so last becomes 4, the final row.
  if (first < 0) first = 0;
  if (last < 0) last = _model->rowCount() - 1;
  std::string text;
  for (int r = first; r <= last; ++r)
    text += _model->index(r, MessageListModel::kNumber).data().toString().toStdString() + "\t" +
            _model->index(r, MessageListModel::kFrom).data().toString().toStdString() + "\t" +
            _model->index(r, MessageListModel::kSubject).data().toString().toStdString() + "\n";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  text += tq::stringWithFormat("painted\t%.6f\n", static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
  tq::FileManager::writeFileAtomically(file, text, 0600);
}

// Both splitter states share one value, divided by a space, which base64 text does not contain;
// restoreFrame depends on that when it splits them.
void MainWindow::saveFrame() {
  if (!_savesFrame) return;
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue(saveGeometry().toBase64().toStdString()), "NSWindow Frame " + frameName());
  d.setObject(
      tq::PlistValue(_outer->saveState().toBase64().toStdString() + " " + _inner->saveState().toBase64().toStdString()),
      "NSSplitView Frames " + frameName());
}

// Geometry and splitters fall back separately, so one may be restored while the other takes its
// default. A splitter value that does not split into exactly two parts is passed over.
void MainWindow::restoreFrame() {
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  bool placed = false;
  if (auto g = d.stringForKey("NSWindow Frame " + frameName()))
    placed = restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*g)));
  if (!placed) resize(_tree ? 1180 : 900, _tree ? 760 : 640);
  if (auto s = d.stringForKey("NSSplitView Frames " + frameName())) {
    QList<QByteArray> parts = QByteArray::fromStdString(*s).split(' ');
    if (parts.size() == 2) {
      _outer->restoreState(QByteArray::fromBase64(parts[0]));
      _inner->restoreState(QByteArray::fromBase64(parts[1]));
      return;
    }
  }
  // The widths add up to the default 1180 and the heights to the default 760. At another window
  // size the splitter shares the space in about the same proportion.
  if (_tree) _outer->setSizes({230, 950});
  _inner->setSizes({300, 460});
}

// The frame is saved first, so it is kept whether the close is accepted or turned into a quit.
// Once the app reports that it is quitting, the main window's close takes the ordinary way below.
void MainWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  if (_tree && !_app.quitting()) {
    // Closing the main window quits, through the ordinary quit path.
    event->ignore();
    _app.quit();
    return;
  }
  // The app is told while _mailbox is still held. Accepting the close then deletes the window,
  // because of WA_DeleteOnClose.
  if (_mailbox) _app.windowReleasesMailbox(this, _mailbox);
  event->accept();
}

}  // namespace mirabox::ui
