/*
 * Takes a search from the user, runs it through a MessageFinder and hands what was found to a
 * results handler. findAll copies the fields into the finder, gets the sources from one of two
 * callbacks and starts the search; a 100 ms timer then moves the progress bar until finished
 * resets the controls. The find text and the case switch are kept in MessageFinder's static
 * settings, so display reads them afresh each time the panel is brought up.
 */
#include "ui/FindPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/NotificationCenter.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The order here is the order in the combo box, and the first entry is the initial choice. The
// enum value travels as item data, so entries can be moved without changing what findAll reads.
const std::pair<MessageQuery::Field, const char*> kFields[] = {
    {MessageQuery::Field::Any, "Any part of the message"}, {MessageQuery::Field::From, "Sender (From)"},
    {MessageQuery::Field::To, "Recipients (To, Cc)"},      {MessageQuery::Field::Subject, "Subject"},
    {MessageQuery::Field::Body, "Message text"},
};
}  // namespace

FindPanel::FindPanel(CurrentSource current, AllSources all, ResultsHandler results, QWidget* parent)
    : QDialog(parent),
      _finder(std::make_unique<MessageFinder>()),
      _current(std::move(current)),
      _allSources(std::move(all)),
      _results(std::move(results)) {
  setObjectName("FindPanel");
  setWindowTitle(QStringLiteral("Find Messages"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  _text = new QLineEdit(this);
  _text->setObjectName("FindText");
  _text->setPlaceholderText(QStringLiteral("Text to find"));
  _text->setClearButtonEnabled(true);
  _text->setMinimumWidth(320);
  form->addRow(QStringLiteral("Find:"), _text);
  _field = new QComboBox(this);
  _field->setObjectName("FindField");
  for (const auto& [field, title] : kFields) _field->addItem(QString::fromUtf8(title), static_cast<int>(field));
  form->addRow(QStringLiteral("Look in:"), _field);
  auto* where = new QWidget(this);
  auto* whereLayout = new QHBoxLayout(where);
  whereLayout->setContentsMargins(0, 0, 0, 0);
  // Both radio buttons need the same parent: that is what makes them exclude each other.
  _this = new QRadioButton(QStringLiteral("This &mailbox"), where);
  _all = new QRadioButton(QStringLiteral("&All mailboxes"), where);
  _this->setChecked(true);
  whereLayout->addWidget(_this);
  whereLayout->addWidget(_all);
  whereLayout->addStretch(1);
  form->addRow(QStringLiteral("Search:"), where);
  auto* switches = new QWidget(this);
  auto* switchLayout = new QHBoxLayout(switches);
  switchLayout->setContentsMargins(0, 0, 0, 0);
  _ignoreCase = new QCheckBox(QStringLiteral("Ignore &case"), switches);
  _regex = new QCheckBox(QStringLiteral("&Regular expression"), switches);
  switchLayout->addWidget(_ignoreCase);
  switchLayout->addWidget(_regex);
  switchLayout->addStretch(1);
  form->addRow(QString(), switches);
  layout->addLayout(form);

  auto* bottom = new QHBoxLayout;
  _progress = new QProgressBar(this);
  _progress->setRange(0, 1000);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(12);
  _progress->hide();
  _status = new QLabel(this);
  _status->setObjectName("FindStatus");
  bottom->addWidget(_status, 1);
  bottom->addWidget(_progress, 1);
  layout->addLayout(bottom);
  auto* buttons = new QDialogButtonBox(this);
  _find = buttons->addButton(QStringLiteral("&Find All"), QDialogButtonBox::AcceptRole);
  _stop = buttons->addButton(QStringLiteral("&Stop"), QDialogButtonBox::ActionRole);
  auto* close = buttons->addButton(QDialogButtonBox::Close);
  _find->setDefault(true);
  _stop->setEnabled(false);
  layout->addWidget(buttons);

  connect(_find, &QPushButton::clicked, this, [this] { findAll(); });
  connect(_stop, &QPushButton::clicked, this, [this] { stop(); });
  // Close only hides the panel. A running search goes on, and its results still reach the handler.
  connect(close, &QPushButton::clicked, this, [this] { hide(); });
  connect(_text, &QLineEdit::returnPressed, this, [this] { findAll(); });
  // Written to the shared setting at once, which is why findAll passes no case option.
  connect(_ignoreCase, &QCheckBox::toggled, this, [](bool on) { MessageFinder::setIgnoresCase(on); });
  _timer = new QTimer(this);
  _timer->setInterval(100);
  connect(_timer, &QTimer::timeout, this, [this] { follow(); });
  _finder->setFinishedHandler([this](const MessageFinder::Results& r) { finished(r); });
  // A text entered elsewhere (a selection in a message) is the next search's.
  tq::NotificationCenter::defaultCenter().addObserver(this, kFindPasteboardDidChangeNotification, nullptr,
                                                      [this](const tq::Notification& n) {
                                                        // findAll passes the panel itself as the sender, so
                                                        // the panel's own change does not rewrite the field
                                                        // being used.
                                                        if (n.sender != this)
                                                          _text->setText(q(MessageFinder::findString()));
                                                      });
}

// The observer's lambda captures this, so it must be gone before the panel is.
FindPanel::~FindPanel() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

void FindPanel::display() {
  std::string shared = MessageFinder::findString();
  if (!shared.empty()) _text->setText(q(shared));
  {
    // Without the blocker, setChecked would fire toggled and write the value just read back to the
    // shared setting.
    QSignalBlocker block(_ignoreCase);
    _ignoreCase->setChecked(MessageFinder::ignoresCase());
  }
  // During a search the status line belongs to that search and is left alone.
  if (!_finder->isRunning()) _status->clear();
  _text->selectAll();
  show();
  raise();
  activateWindow();
  _text->setFocus();
}

void FindPanel::findAll() {
  if (_finder->isRunning()) return QApplication::beep();
  MessageFinder::setFindString(_text->text().toStdString(), this);
  _finder->setField(static_cast<MessageQuery::Field>(_field->currentData().toInt()));
  _finder->setRegularExpression(_regex->isChecked());
  std::vector<MessageFinder::Source> sources;
  if (_all->isChecked()) {
    sources = _allSources ? _allSources() : std::vector<MessageFinder::Source>{};
  } else if (_current) {
    // With no message list in front the callback answers nothing, and sources stays empty.
    if (auto source = _current()) sources.push_back(*source);
  }
  _text->selectAll();
  if (sources.empty()) {
    _status->setText(QStringLiteral("Not found"));
    return QApplication::beep();
  }
  // The controls switch to running only after a successful start; a refused one shows the finder's
  // status and leaves Find enabled and the timer stopped.
  if (!_finder->start(std::move(sources))) {
    _status->setText(q(_finder->status()));
    return QApplication::beep();
  }
  _status->setText(q(_finder->status()));
  setRunning(true);
}

// Only asks for the cancel; the buttons and the timer are put back in finished.
void FindPanel::stop() { _finder->cancel(); }

void FindPanel::setRunning(bool running) {
  _find->setEnabled(!running);
  _stop->setEnabled(running);
  _progress->setVisible(running);
  _progress->setValue(0);
  if (running)
    _timer->start();
  else
    _timer->stop();
}

// Scales the finder's fraction to the bar's range of 0 to 1000: 0.25 gives 250.
void FindPanel::follow() { _progress->setValue(static_cast<int>(_finder->progress() * 1000)); }

void FindPanel::finished(const MessageFinder::Results& results) {
  setRunning(false);
  _status->setText(q(_finder->status()));
  // No repository means there is nothing to open. The beep is left out after a cancel, since the
  // user asked for that; a cancelled search that does carry a repository still goes to the
  // handler.
  if (!results.repository) {
    if (!results.cancelled) QApplication::beep();
    return;
  }
  if (_results) _results(results);
}

}  // namespace mirabox::ui
