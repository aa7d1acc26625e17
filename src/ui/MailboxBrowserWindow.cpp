/*
 * Lets the user walk the mailboxes in columns and act on the chosen one. The selection lives in
 * the application's MailboxBrowser, not in the view: a click stores the path there, and the
 * buttons and actions ask the browser for it. After creating or deleting, the model is reloaded
 * and updateButtons() runs again.
 */
#include "ui/MailboxBrowserWindow.h"

#include <QApplication>
#include <QColumnView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MailboxBrowser.h"
#include "foundation/TQUserDefaults.h"
#include "ui/MailboxTreeModel.h"
#include "ui/MainWindow.h"
#include "ui/WindowServices.h"

namespace mirabox::ui {

MailboxBrowserWindow::MailboxBrowserWindow(WindowServices& app) : QWidget(nullptr, Qt::Window), _app(app) {
  // The window destroys itself when closed, together with its child widgets and the model, so a
  // pointer kept elsewhere does not outlive the closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Mailboxes \u2014 Mirabox"));
  setWindowIcon(app.icon());
  _model = new MailboxTreeModel(app.browser(), this);
  _model->setCountable([this](const Mailbox& m) { return _app.isCountable(m); });
  _columns = new QColumnView(this);
  _columns->setModel(_model);
  // Columns of "MailboxBrowserWidth" points (220 unless set).
  long long width = tq::TQUserDefaults::standardUserDefaults().integerForKey("MailboxBrowserWidth");
  // Zero or a negative value falls back to 220, and the upper limit keeps the cast to int in
  // range: 0 gives 220, 5000 gives 2000.
  if (width <= 0) width = 220;
  int w = static_cast<int>(std::min<long long>(width, 2000));
  _columns->setColumnWidths({w, w, w, w, w, w});
  _name = new QLineEdit(this);
  _name->setPlaceholderText(QStringLiteral("New mailbox name"));
  _open = new QPushButton(QStringLiteral("Open"), this);
  _create = new QPushButton(QStringLiteral("Create"), this);
  _delete = new QPushButton(QStringLiteral("Delete"), this);
  _transfer = new QPushButton(QStringLiteral("Move Selected Messages Here"), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_name, 1);
  buttons->addWidget(_create);
  buttons->addWidget(_delete);
  buttons->addWidget(_transfer);
  buttons->addWidget(_open);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(_columns, 1);
  layout->addLayout(buttons);
  resize(760, 420);
  connect(_columns, &QColumnView::clicked, this, [this](const QModelIndex& i) { selected(i); });
  connect(_columns, &QColumnView::doubleClicked, this, [this](const QModelIndex&) { open(); });
  connect(_name, &QLineEdit::textChanged, this, [this] { updateButtons(); });
  connect(_open, &QPushButton::clicked, this, [this] { open(); });
  connect(_create, &QPushButton::clicked, this, [this] { create(); });
  connect(_delete, &QPushButton::clicked, this, [this] { remove(); });
  connect(_transfer, &QPushButton::clicked, this, [this] { transfer(); });
  // The front window and its selected messages change outside this window, so the buttons are
  // worked out again whenever the focus moves.
  connect(qApp, &QApplication::focusChanged, this, [this] { updateButtons(); });
  // Clears the selection left in the shared browser, as no column entry is chosen yet.
  _app.browser().selectPath(std::nullopt);
  updateButtons();
}

void MailboxBrowserWindow::selected(const QModelIndex& index) {
  _app.browser().selectPath(index.data(MailboxTreeModel::kPathRole).toString().toStdString());
  updateButtons();
}

void MailboxBrowserWindow::updateButtons() {
  auto mailbox = _app.browser().selectedMailbox();
  _open->setEnabled(mailbox != nullptr);
  _delete->setEnabled(mailbox && mailbox->canDelete());
  // Creating needs a selected mailbox as well as a name, since the new one is made beside it.
  _create->setEnabled(mailbox && mailbox->canAdd() && !_name->text().isEmpty());
  // The window in front other than this one: its viewer's messages.
  MainWindow* front = nullptr;
  // The first window is the fallback and an active one replaces it. With A, B and C and B active,
  // front goes from A to B and stays; with none active it stays A.
  for (MainWindow* w : _app.windows())
    if (w->isActiveWindow() || !front) front = w;
  _transfer->setEnabled(front && _app.browser().canTransferTo(mailbox, front->viewer()) && front->viewer() &&
                        !front->viewer()->selectedRows().empty());
}

void MailboxBrowserWindow::open() {
  auto mailbox = _app.browser().selectedMailbox();
  // A double click also arrives here for entries without a mailbox, which are ignored.
  if (!mailbox) return;
  _app.openMailbox(mailbox, *_app.browser().selectedBrowserPath(), nullptr);
}

void MailboxBrowserWindow::create() {
  // The name is cleared only on success, so a refused one can be corrected. The tree is reloaded
  // in both cases.
  if (_app.browser().createMailbox(_name->text().trimmed().toStdString())) _name->clear();
  _model->reload();
  updateButtons();
}

void MailboxBrowserWindow::remove() {
  _app.deleteSelectedMailbox();
  _model->reload();
  updateButtons();
}

void MailboxBrowserWindow::transfer() {
  MainWindow* front = nullptr;
  // Has to choose by the same rule as updateButtons(), or the messages moved would not be those
  // the button was enabled for.
  for (MainWindow* w : _app.windows())
    if (w->isActiveWindow() || !front) front = w;
  if (front && front->viewer()) _app.browser().transferMessages(*front->viewer());
  _app.countsMayHaveChanged();
}

}  // namespace mirabox::ui
