/*
 * Shows the address book as a column browser and keeps the entry field and buttons in step with
 * the selection. display makes a new AddressBookController, and rebuild copies its columns into
 * _model. After that a selection change runs clicked, which may fill the field, and then update,
 * which asks the controller which buttons apply. Edits go through act, which reloads the tree and
 * returns to the same place. sendTo hands the selected names to the composer that _destination
 * answers.
 */
#include "ui/AddressBookWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColumnView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "app/Composer.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }
}  // namespace

AddressBookWindow::AddressBookWindow(Destination destination, QWidget* parent)
    : QWidget(parent, Qt::Window), _destination(std::move(destination)) {
  setObjectName("AddressBookWindow");
  setWindowTitle(q(tq::localized("Address Book")));
  auto* layout = new QVBoxLayout(this);
  _field = new QLineEdit(this);
  _field->setObjectName("AddressField");
  _field->setPlaceholderText(tr("Address or group name"));
  connect(_field, &QLineEdit::textChanged, this, [this] { update(); });
  layout->addWidget(_field);
  _browser = new QColumnView(this);
  _browser->setObjectName("AddressBrowser");
  _browser->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _model = new QStandardItemModel(this);
  _browser->setModel(_model);
  // A double click acts as To, but only while update has that button enabled.
  connect(_browser, &QAbstractItemView::doubleClicked, this, [this] {
    if (_to->isEnabled()) sendTo(false);
  });
  layout->addWidget(_browser, 1);
  auto* buttons = new QHBoxLayout;
  auto make = [&](const char* name, const QString& title) {
    auto* b = new QPushButton(title, this);
    b->setObjectName(name);
    buttons->addWidget(b);
    return b;
  };
  _to = make("ToButton", tr("To"));
  _cc = make("CcButton", tr("Cc"));
  buttons->addStretch(1);
  _add = make("AddButton", tr("Add"));
  _addGroup = make("AddGroupButton", tr("Add Group"));
  _remove = make("RemoveButton", tr("Remove"));
  layout->addLayout(buttons);
  connect(_to, &QPushButton::clicked, this, [this] { sendTo(false); });
  connect(_cc, &QPushButton::clicked, this, [this] { sendTo(true); });
  connect(_add, &QPushButton::clicked, this, [this] {
    auto sel = selection();
    std::string text = s(_field->text());
    act([&](std::string* why) { return _controller->add(text, sel, why); });
  });
  connect(_addGroup, &QPushButton::clicked, this, [this] {
    auto sel = selection();
    std::string text = s(_field->text());
    // A selection whose column() is above 1 cannot take a new group, so the click beeps and the
    // controller is not called.
    if (sel.column() > 1) return QApplication::beep();
    act([&](std::string* why) { return _controller->addGroup(text, sel, why); });
  });
  connect(_remove, &QPushButton::clicked, this, [this] {
    auto sel = selection();
    act([&](std::string* why) { return _controller->remove(sel, why); });
  });
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  if (auto g = d.stringForKey("NSWindow Frame " + s(windowTitle())))
    restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*g)));
  else
    resize(640, 420);
  // Must come last: it creates _controller, which rebuild and update dereference, and it fills the
  // widgets made above.
  display();
}

AddressBookWindow::~AddressBookWindow() = default;

QPushButton* AddressBookWindow::button(const char* name) const { return findChild<QPushButton*>(name); }

void AddressBookWindow::display() {
  _controller = std::make_unique<AddressBookController>();
  rebuild();
  show();
  raise();
  activateWindow();
}

// Refills _model depth first. path holds the names from the root to the parent being filled; each
// child is pushed before its own column is read and popped afterwards, so the next sibling starts
// from the same path.
void AddressBookWindow::rebuild() {
  _model->clear();
  std::function<void(QStandardItem*, std::vector<std::string>&)> fill = [&](QStandardItem* parent,
                                                                            std::vector<std::string>& path) {
    auto names = _controller->column(path);
    if (!names) return;
    for (const auto& name : *names) {
      auto* item = new QStandardItem(q(name));
      item->setEditable(false);
      parent->appendRow(item);
      path.push_back(name);
      // Stops at three columns: with path {a, b} the size is 2 and the children are read, with {a,
      // b, c} it is 3 and they are not.
      if (path.size() < 3) fill(item, path);
      path.pop_back();
    }
  };
  std::vector<std::string> path;
  fill(_model->invisibleRootItem(), path);
  connect(
      _browser->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { clicked(); },
      Qt::UniqueConnection);
  update();
}

// Describes the selection as a parent path and the items chosen in one column. With Ann and Bob
// selected under Personal, then Friends, path is {Personal, Friends} and items is {Ann, Bob}. With
// nothing selected or current the result is empty.
AddressBookController::Selection AddressBookWindow::selection() const {
  AddressBookController::Selection sel;
  QModelIndexList chosen =
      _browser->selectionModel() ? _browser->selectionModel()->selectedIndexes() : QModelIndexList();
  QModelIndex current = _browser->currentIndex();
  if (chosen.isEmpty() && current.isValid()) chosen << current;
  if (chosen.isEmpty()) return sel;
  QModelIndex parent = chosen.first().parent();
  for (QModelIndex p = parent; p.isValid(); p = p.parent()) sel.path.insert(sel.path.begin(), s(p.data().toString()));
  // Entries under another parent are dropped, since path describes only the parent of the first
  // one.
  for (const QModelIndex& i : chosen)
    if (i.parent() == parent) sel.items.push_back(s(i.data().toString()));
  return sel;
}

// Follows the names down from the root, for which the invalid index stands. It stops at the first
// missing name and selects the deepest entry found, so a path whose end has just been removed
// still lands on its parent.
void AddressBookWindow::selectPath(const std::vector<std::string>& path) {
  QModelIndex at;
  for (const auto& name : path) {
    QModelIndex found;
    for (int r = 0; r < _model->rowCount(at); ++r)
      if (_model->index(r, 0, at).data().toString() == q(name)) found = _model->index(r, 0, at);
    if (!found.isValid()) break;
    at = found;
  }
  if (at.isValid()) {
    _browser->setCurrentIndex(at);
    _browser->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
  }
  clicked();
}

void AddressBookWindow::clicked() {
  if (auto text = _controller->textForClick(selection())) {
    // Without the blocker the new text would run update through textChanged, and update follows
    // below anyway.
    QSignalBlocker block(_field);
    _field->setText(q(*text));
  }
  update();
}

void AddressBookWindow::update() {
  auto b = _controller->buttons(selection(), s(_field->text()), _destination && _destination() != nullptr);
  _to->setEnabled(b.to);
  _cc->setEnabled(b.cc);
  _add->setEnabled(b.add);
  _remove->setEnabled(b.remove);
  _addGroup->setEnabled(b.addGroup);
}

void AddressBookWindow::sendTo(bool cc) {
  auto composer = _destination ? _destination() : nullptr;
  if (!composer) return QApplication::beep();
  auto sel = selection();
  for (const auto& item : sel.items) cc ? composer->addToCc(item) : composer->addToTo(item);
}

// The path is taken before the change because rebuild clears the model and the selection with it.
// The tree is rebuilt after a failure too, and a refusal without a reason only beeps.
void AddressBookWindow::act(const std::function<bool(std::string*)>& change) {
  auto path = selection().path;
  std::string why;
  if (!change(&why)) {
    if (!why.empty())
      tq::ErrorHandler::mainHandler().presenter()->showAlert(tq::ProcessInfo::processName(), why);
    else
      QApplication::beep();
  }
  rebuild();
  if (!path.empty()) selectPath(path);
}

// Saves the frame under the key the constructor reads. Both build the key from the window title,
// so they have to change together.
void AddressBookWindow::closeEvent(QCloseEvent* event) {
  tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(saveGeometry().toBase64().toStdString()),
                                                       "NSWindow Frame " + s(windowTitle()));
  QWidget::closeEvent(event);
}

}  // namespace mirabox::ui
