/*
 * Runs a composition window over a shared Composer, which holds the message while the widgets show
 * and edit it. Typing reaches the Composer through fieldsEdited and the text and option handlers;
 * changes made in the Composer come back through its change handler and reloadFromComposer.
 * _loading is set during such a reload so that the widgets' own signals do not write half-loaded
 * values back. Delivery state and closing arrive through two more handlers, and the destructor
 * clears all three. closeEvent asks the Composer before the window may go.
 */
#include "ui/ComposerWindow.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStringListModel>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/SpellChecker.h"
#include "foundation/Bundle.h"
#include "foundation/ByteCountText.h"
#include "foundation/ErrorHandler.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "ui/SpellingHighlighter.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }
constexpr const char* kFrameName = "Composer";
}  // namespace

// Builds the widgets before installing the Composer's handlers, since reloadFromComposer and
// updateDeliveryState use them. The window deletes itself once a close is accepted, so it has to
// live on the heap, and a plain pointer to it must not be used after that.
ComposerWindow::ComposerWindow(std::shared_ptr<Composer> composer, QWidget* parent)
    : QMainWindow(parent), _composer(std::move(composer)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setObjectName("ComposerWindow");

  auto* tools = addToolBar(tr("Message"));
  tools->setObjectName("ComposerTools");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _send = new QToolButton(tools);
  _send->setObjectName("SendButton");
  _send->setText(tr("Send"));
  _send->setIcon(QIcon::fromTheme("mail-send", style()->standardIcon(QStyle::SP_ArrowForward)));
  _send->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  _send->setToolTip(tr("Deliver the message (Ctrl+Return)"));
  connect(_send, &QToolButton::clicked, this, [this] { deliver(); });
  tools->addWidget(_send);
  tools->addSeparator();
  QAction* attach = tools->addAction(QIcon::fromTheme("mail-attachment", style()->standardIcon(QStyle::SP_FileIcon)),
                                     tr("Attach..."), this, [this] { chooseFiles(); });
  attach->setObjectName("AttachAction");
  QAction* draft =
      tools->addAction(QIcon::fromTheme("document-save", style()->standardIcon(QStyle::SP_DialogSaveButton)),
                       tr("Save Draft"), this, [this] { saveDraft(); });
  draft->setShortcut(QKeySequence::Save);
  auto* spacer = new QWidget(tools);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  tools->addWidget(spacer);
  _mailType = new QComboBox(tools);
  _mailType->setObjectName("MailTypeBox");
  _mailType->setToolTip(tr("Mail type"));
  // The item shows the localized name and carries the plain one as data, so what the Composer is
  // given does not depend on the language.
  for (const auto& type : Composer::mailTypesAndIcons()) _mailType->addItem(q(tq::localized(type.name)), q(type.name));
  connect(_mailType, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (_loading || index < 0) return;
    _composer->setMailType(s(_mailType->itemData(index).toString()));
  });
  tools->addWidget(_mailType);
  _receipt = new QCheckBox(tr("Request Read Receipt"), tools);
  _receipt->setObjectName("ReadReceiptBox");
  connect(_receipt, &QCheckBox::toggled, this, [this](bool on) {
    if (_loading) return;
    _composer->setReadReceiptRequested(on);
    _receipt->setToolTip(q(_composer->readReceiptToolTip()));
  });
  tools->addWidget(_receipt);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(10, 8, 10, 8);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  _to = addressField("ToField");
  _cc = addressField("CcField");
  _bcc = addressField("BccField");
  _subject = new QLineEdit(central);
  _subject->setObjectName("SubjectField");
  connect(_subject, &QLineEdit::textEdited, this, [this] { fieldsEdited(); });
  form->addRow(tr("To:"), _to);
  form->addRow(tr("Cc:"), _cc);
  form->addRow(tr("Bcc:"), _bcc);
  form->addRow(tr("Subject:"), _subject);
  layout->addLayout(form);

  _text = new QPlainTextEdit(central);
  _text->setObjectName("MessageText");
  _text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  _text->setTabChangesFocus(false);
  _text->setAcceptDrops(true);
  // Drags and drops reach the viewport of a scroll area while key presses reach the widget itself,
  // so the filter is put on both.
  _text->viewport()->installEventFilter(this);
  _text->installEventFilter(this);
  connect(_text, &QPlainTextEdit::textChanged, this, [this] {
    if (_loading) return;
    _composer->setText(s(_text->toPlainText()));
    updateTitle();
  });
  _spelling = new SpellingHighlighter(_text->document(), SpellChecker::shared());
  _text->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(_text, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showTextMenu(at); });
  layout->addWidget(_text, 1);

  _attachments = new QListWidget(central);
  _attachments->setObjectName("Attachments");
  _attachments->setFlow(QListView::LeftToRight);
  _attachments->setWrapping(true);
  _attachments->setResizeMode(QListView::Adjust);
  _attachments->setSelectionMode(QAbstractItemView::ExtendedSelection);
  _attachments->setSpacing(4);
  _attachments->setMaximumHeight(QFontMetrics(font()).height() * 3 + 8);
  _attachments->setToolTip(tr("Attached files (Delete removes the selected ones)"));
  _attachments->installEventFilter(this);
  _attachments->viewport()->installEventFilter(this);
  _attachments->setAcceptDrops(true);
  layout->addWidget(_attachments);
  setCentralWidget(central);
  setAcceptDrops(true);

  _status = new QLabel(this);
  _status->setObjectName("ComposerStatus");
  statusBar()->addWidget(_status, 1);

  auto* sendKey = new QAction(this);
  // Return and the keypad's Enter are different keys to Qt, so both are listed. The action sits in
  // no menu or tool bar; adding it to the window is what makes its shortcuts work.
  sendKey->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  connect(sendKey, &QAction::triggered, this, [this] { deliver(); });
  addAction(sendKey);
  auto* closeKey = new QAction(this);
  closeKey->setShortcut(QKeySequence::Close);
  connect(closeKey, &QAction::triggered, this, [this] { close(); });
  addAction(closeKey);

  _composer->setChangeHandler([this] { reloadFromComposer(); });
  _composer->setDeliveryHandler([this] { updateDeliveryState(); });
  _composer->setCloseHandler([this] { close(); });
  reloadFromComposer();
  restoreFrame();
  // A new message starts at To; a reply at the text.
  if (_composer->to().empty())
    _to->setFocus();
  else
    _text->setFocus();
}

// The Composer is shared and may outlive the window. Its handlers hold a plain pointer to the
// window, so they are removed here before a later change or delivery result could call into a
// destroyed object.
ComposerWindow::~ComposerWindow() {
  _composer->setChangeHandler(nullptr);
  _composer->setDeliveryHandler(nullptr);
  _composer->setCloseHandler(nullptr);
}

// Makes a field for a comma-separated address list with its own popup. The completer is attached
// with setWidget rather than QLineEdit::setCompleter, which would match the whole line instead of
// the address being typed. Matching is left to the Composer, so the popup shows its list
// unfiltered.
QLineEdit* ComposerWindow::addressField(const char* name) {
  auto* field = new QLineEdit(this);
  field->setObjectName(name);
  field->setPlaceholderText(tr("name@example.org, ..."));
  auto* completer = new QCompleter(new QStringListModel(field), field);
  completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setWidget(field);
  completer->setObjectName("AddressCompleter");
  connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this, field](const QString& chosen) {
    // The chosen address takes the place of the fragment being typed.
    QString text = field->text();
    int cursor = field->cursorPosition();
    QString before = text.left(cursor), after = text.mid(cursor);
    int comma = before.lastIndexOf(',');
    QString kept = comma < 0 ? QString() : before.left(comma + 1) + " ";
    field->setText(kept + chosen + after);
    field->setCursorPosition(static_cast<int>((kept + chosen).size()));
    // setText does not emit textEdited, so the Composer has to be told here.
    fieldsEdited();
  });
  connect(field, &QLineEdit::textEdited, this, [this, field] {
    fieldsEdited();
    offerCompletions(field);
  });
  return field;
}

QCompleter* ComposerWindow::completerOf(QLineEdit* field) const {
  return field ? field->findChild<QCompleter*>("AddressCompleter") : nullptr;
}

void ComposerWindow::offerCompletions(QLineEdit* field) {
  QCompleter* completer = completerOf(field);
  if (!completer) return;
  auto candidates = Composer::completionsForFieldText(s(field->text().left(field->cursorPosition())));
  QStringList list;
  for (const auto& c : candidates) list << q(c);
  // The cast holds because addressField gives its completer a QStringListModel; the two must
  // change together.
  static_cast<QStringListModel*>(completer->model())->setStringList(list);
  // Without this a popup from an earlier keystroke would stay open with nothing to offer.
  if (list.isEmpty()) {
    completer->popup()->hide();
    return;
  }
  completer->complete();
}

// Copies all four header fields, whichever was edited. deliver, saveDraft and closeEvent call it
// too, so that the Composer has the values on the screen before it acts on them.
void ComposerWindow::fieldsEdited() {
  if (_loading) return;
  _composer->setTo(s(_to->text()));
  _composer->setCc(s(_cc->text()));
  _composer->setBcc(s(_bcc->text()));
  _composer->setSubject(s(_subject->text()));
  updateTitle();
}

void ComposerWindow::reloadFromComposer() {
  _loading = true;
  // Leaves an equal field alone, because setText moves the cursor to the end and clears the undo
  // history, which would disturb someone typing.
  auto set = [](QLineEdit* f, const std::string& v) {
    if (f->text() != q(v)) f->setText(q(v));
  };
  set(_to, _composer->to());
  set(_cc, _composer->cc());
  set(_bcc, _composer->bcc());
  set(_subject, _composer->subject());
  QString text = q(_composer->text());
  if (_text->toPlainText() != text) {
    _text->setPlainText(text);
    QTextCursor cursor = _text->textCursor();
    // insertionPoint is an offset in UTF-8 bytes but a QTextCursor counts UTF-16 units, so the
    // bytes before it are decoded and measured: the 7 bytes of "Grüße" become position 5. min
    // keeps a point past the end inside the text.
    cursor.setPosition(static_cast<int>(
        QString::fromUtf8(_composer->text().data(),
                          static_cast<qsizetype>(std::min(_composer->insertionPoint(), _composer->text().size())))
            .size()));
    _text->setTextCursor(cursor);
    _text->ensureCursorVisible();
  }
  // A type missing from the box gives -1 and leaves the choice as it was.
  int index = _mailType->findData(q(_composer->mailType()));
  if (index >= 0) _mailType->setCurrentIndex(index);
  _receipt->setChecked(_composer->isReadReceiptRequested());
  _receipt->setToolTip(q(_composer->readReceiptToolTip()));
  reloadAttachments();
  _loading = false;
  updateTitle();
  updateDeliveryState();
}

// Adds one row for each attachment in the Composer's order, so a row number is also the
// attachment's index. The Delete key in eventFilter depends on that.
void ComposerWindow::reloadAttachments() {
  _attachments->clear();
  QFileIconProvider icons;
  for (const auto& a : _composer->attachments()) {
    QString name = q(Composer::nameOfAttachment(*a));
    QString label = name;
    if (a->isRegularFile()) label += "  (" + q(tq::ByteCountText::stringForBytes(a->fileSize())) + ")";
    QIcon icon = a->isDirectory() ? icons.icon(QFileIconProvider::Folder) : icons.icon(QFileInfo(name));
    if (icon.isNull()) icon = style()->standardIcon(a->isDirectory() ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    auto* item = new QListWidgetItem(icon, label, _attachments);
    item->setToolTip(a->path().empty() ? name : q(a->path()));
  }
  _attachments->setVisible(!_composer->attachments().empty());
}

void ComposerWindow::updateTitle() {
  // Qt shows its modified mark in place of [*]; without it setWindowModified would have nowhere to
  // show the state.
  setWindowTitle(q(_composer->windowTitle("New Message")) + "[*]");
  setWindowModified(_composer->isEdited());
}

// Locks the fields while a message is on its way and opens them again afterwards, so that a failed
// one can be corrected and sent again. The text becomes read-only rather than disabled, which
// still lets it be scrolled and copied. Outside sending and failure the status line is cleared.
void ComposerWindow::updateDeliveryState() {
  bool sending = _composer->isDelivering();
  for (QWidget* w : std::initializer_list<QWidget*>{_send, _to, _cc, _bcc, _subject, _mailType, _receipt})
    w->setEnabled(!sending);
  _text->setReadOnly(sending);
  switch (_composer->deliveryState()) {
    case Composer::DeliveryState::Delivering:
      _status->setText(tr("Sending..."));
      break;
    case Composer::DeliveryState::Failed:
      _status->setText(tr("Not sent: %1").arg(q(_composer->deliveryError())));
      break;
    default:
      _status->clear();
  }
  updateTitle();
}

void ComposerWindow::deliver() {
  // The Ctrl+Return action stays enabled during delivery, so this test is what stops a second
  // sending.
  if (_composer->isDelivering()) return;
  fieldsEdited();
  _composer->setText(s(_text->toPlainText()));
  _composer->deliver();
  updateDeliveryState();
}

// A file that fails does not stop the rest; the reasons are gathered into one alert, a line each.
void ComposerWindow::attachFiles(const QStringList& paths) {
  QStringList unreadable;
  for (const QString& path : paths) {
    std::string why;
    if (!_composer->attachFile(s(path), &why)) unreadable << q(why);
  }
  if (!unreadable.isEmpty())
    tq::ErrorHandler::mainHandler().presenter()->showAlert(tq::localized("Attach"), s(unreadable.join("\n")));
  updateTitle();
}

void ComposerWindow::chooseFiles() {
  QStringList paths = QFileDialog::getOpenFileNames(this, tr("Attach Files"));
  if (!paths.isEmpty()) attachFiles(paths);
}

void ComposerWindow::saveDraft() {
  fieldsEdited();
  // Set after the save, because a reload from the Composer can clear the status line.
  if (_composer->saveMessage()) _status->setText(tr("Saved in Drafts"));
  updateTitle();
}

// False when closeEvent ignored the event. After true the window is already due to be deleted.
bool ComposerWindow::closeAsking() { return close(); }

// Closing is refused while a delivery runs or when the Composer answers Keep. The fields are
// stored before that question so that it concerns what is on the screen, and windowWillClose runs
// only once nothing here can refuse any more.
void ComposerWindow::closeEvent(QCloseEvent* event) {
  if (_composer->isDelivering()) {
    // The server has not answered yet: the window waits for it.
    QApplication::beep();
    event->ignore();
    return;
  }
  fieldsEdited();
  if (_composer->windowShouldClose() == Composer::CloseAnswer::Keep) {
    event->ignore();
    return;
  }
  _composer->windowWillClose();
  saveFrame();
  event->accept();
}

// Takes local files dropped on the text or the attachment list and attaches them; returning true
// keeps the editor from handling the drop as text. Drags without a local file go on to the normal
// handling.
bool ComposerWindow::eventFilter(QObject* watched, QEvent* event) {
  auto localFiles = [](const QMimeData* data) {
    QStringList files;
    if (data && data->hasUrls())
      for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
  };
  if (watched == _text->viewport() || watched == _text || watched == _attachments->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (!localFiles(drag->mimeData()).isEmpty()) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      QStringList files = localFiles(drop->mimeData());
      if (!files.isEmpty()) {
        attachFiles(files);
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  if (watched == _attachments && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
      // Row numbers are copied out first, since a reload deletes the items, and removed from the
      // highest down so that the lower ones stay valid. With rows 1 and 3 chosen, removing 1 first
      // would move 3 to 2.
      QList<int> rows;
      for (auto* item : _attachments->selectedItems()) rows << _attachments->row(item);
      std::sort(rows.begin(), rows.end(), std::greater<int>());
      for (int r : rows) _composer->removeAttachmentAtIndex(static_cast<size_t>(r));
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Composition windows share one key, so the next one opens with the frame of the last one closed.
// The geometry is binary, hence base64 for a string in the defaults.
void ComposerWindow::saveFrame() {
  tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(saveGeometry().toBase64().toStdString()),
                                                       std::string("NSWindow Frame ") + kFrameName);
}

void ComposerWindow::restoreFrame() {
  auto g = tq::TQUserDefaults::standardUserDefaults().stringForKey(std::string("NSWindow Frame ") + kFrameName);
  if (!g || !restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*g)))) resize(760, 620);
}

QStringList ComposerWindow::spellingSuggestionsAt(int position) const {
  QTextCursor word = _spelling->misspelledWordAt(position);
  QStringList out;
  if (word.isNull()) return out;
  for (const auto& suggestion : _spelling->checker().suggestions(s(word.selectedText()))) out << q(suggestion);
  return out;
}

// Looks the word up again at the time of the change and returns false when no misspelled word is
// there any more. The returned cursor has the word selected, so insertText replaces it.
bool ComposerWindow::replaceMisspelledWordAt(int position, const QString& replacement) {
  QTextCursor word = _spelling->misspelledWordAt(position);
  if (word.isNull()) return false;
  word.insertText(replacement);
  return true;
}

void ComposerWindow::showTextMenu(const QPoint& at) {
  std::unique_ptr<QMenu> menu(_text->createStandardContextMenu(at));
  int position = _text->cursorForPosition(at).position();
  QTextCursor word = _spelling->misspelledWordAt(position);
  if (!word.isNull() && !_text->isReadOnly()) {
    // The spelling entries are all inserted before this one action, so they keep the order in
    // which they are added. A null here makes insertAction append instead.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    QStringList suggestions = spellingSuggestionsAt(position);
    if (suggestions.isEmpty()) {
      QAction* none = new QAction(tr("No Guesses Found"), menu.get());
      none->setEnabled(false);
      menu->insertAction(first, none);
    }
    for (const QString& suggestion : suggestions) {
      QAction* a = new QAction(suggestion, menu.get());
      QFont bold = a->font();
      bold.setBold(true);
      a->setFont(bold);
      connect(a, &QAction::triggered, this,
              [this, position, suggestion] { replaceMisspelledWordAt(position, suggestion); });
      menu->insertAction(first, a);
    }
    QString text = word.selectedText();
    QAction* learn = new QAction(tr("Learn Spelling"), menu.get());
    // The whole document is highlighted again because the learned word may be marked in other
    // places too.
    connect(learn, &QAction::triggered, this, [this, text] {
      _spelling->checker().learnWord(s(text));
      _spelling->rehighlight();
    });
    menu->insertAction(first, learn);
    menu->insertSeparator(first);
  }
  // exec returns only when the menu closes, so the unique_ptr frees the menu and its actions after
  // that. The point is in viewport coordinates and has to be mapped from the viewport, not from
  // the window.
  menu->exec(_text->viewport()->mapToGlobal(at));
}

}  // namespace mirabox::ui
