/*
 * Carries input between three pages of widgets and a SetupWizard, which decides whether the user
 * may move on, go back or finish. take copies the widgets into the wizard's values, and
 * updateButtons then sets the page, heading and buttons from the wizard's state. Errors, warnings
 * and questions go through the main ErrorHandler. The connection test works on a copy of the
 * wizard in its own thread, and its result returns to the main thread as a queued call to
 * showResult, which may store a pinned fingerprint in the values.
 */
#include "ui/SetupWizardWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/TQString.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }

QLabel* note(const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text));
  label->setWordWrap(true);
  return label;
}
}  // namespace

SetupWizardWindow::SetupWizardWindow(HostLoader& loader, QWidget* parent) : QDialog(parent), _wizard(loader) {
  setWindowTitle(QStringLiteral("Welcome to Mirabox"));
  setObjectName(QStringLiteral("SetupWizard"));
  const auto& v = _wizard.values();
  _heading = new QLabel;
  QFont big = _heading->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setBold(true);
  _heading->setFont(big);
  _pages = new QStackedWidget;

  // Outgoing mail.
  auto* outgoing = new QWidget;
  auto* of = new QFormLayout(outgoing);
  of->addRow(note("Who you are and which server sends your mail."));
  _fullName = new QLineEdit(q(v.fullName));
  _fullName->setObjectName(QStringLiteral("fullName"));
  _address = new QLineEdit(q(v.address));
  _address->setObjectName(QStringLiteral("address"));
  _address->setPlaceholderText(QStringLiteral("you@example.org"));
  _server = new QLineEdit(q(v.mailServer));
  _server->setObjectName(QStringLiteral("mailServer"));
  _server->setPlaceholderText(QStringLiteral("smtp.example.org"));
  of->addRow(QStringLiteral("Full name:"), _fullName);
  of->addRow(QStringLiteral("E-mail address:"), _address);
  of->addRow(QStringLiteral("Outgoing mail server:"), _server);
  _pages->addWidget(outgoing);

  // Incoming mail: one account.
  auto* incoming = new QWidget;
  auto* inf = new QFormLayout(incoming);
  inf->addRow(note("The account Mirabox gets your mail from. You can add more later under Accounts."));
  _protocol = new QComboBox;
  for (const auto& p : HostInspector::protocols()) _protocol->addItem(q(p));
  // In a combo box that cannot be edited this does nothing when no entry matches, so an unknown
  // protocol leaves the first entry chosen.
  _protocol->setCurrentText(q(v.account.protocol));
  _host = new QLineEdit(q(v.account.host));
  _host->setObjectName(QStringLiteral("host"));
  _host->setPlaceholderText(QStringLiteral("mail.example.org"));
  _user = new QLineEdit(q(v.account.username));
  _user->setObjectName(QStringLiteral("username"));
  _password = new QLineEdit;
  _password->setObjectName(QStringLiteral("password"));
  _password->setEchoMode(QLineEdit::Password);
  _password->setMaxLength(32767);
  _security = new QComboBox;
  // Each entry carries its enum value as data. take reads that value back, so the labels can be
  // reworded or reordered freely.
  _security->addItem(QStringLiteral("TLS from the start"), static_cast<int>(HostObject::Security::TLS));
  _security->addItem(QStringLiteral("STARTTLS after the greeting"), static_cast<int>(HostObject::Security::StartTLS));
  _security->addItem(QStringLiteral("None (no encryption)"), static_cast<int>(HostObject::Security::None));
  _security->setCurrentIndex(_security->findData(static_cast<int>(v.account.security)));
  _port = new QSpinBox;
  _port->setRange(0, 65535);
  // QSpinBox shows this text in place of its minimum, so 0 reads as the protocol's own port and
  // take stores 0 for it.
  _port->setSpecialValueText(QStringLiteral("the protocol's own"));
  _delete = new QCheckBox(QStringLiteral("Delete messages on the server once they are stored"));
  _delete->setChecked(v.account.deleteAfterReceipt);
  _test = new QPushButton(QStringLiteral("Test Connection"));
  _testResult = new QLabel;
  _testResult->setWordWrap(true);
  _testResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  inf->addRow(QStringLiteral("Protocol:"), _protocol);
  inf->addRow(QStringLiteral("Server:"), _host);
  inf->addRow(QStringLiteral("User name:"), _user);
  inf->addRow(QStringLiteral("Password:"), _password);
  inf->addRow(QStringLiteral("Security:"), _security);
  inf->addRow(QStringLiteral("Port:"), _port);
  inf->addRow(QString(), _delete);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(_test);
  testRow->addStretch(1);
  inf->addRow(QString(), testRow);
  inf->addRow(_testResult);
  _pages->addWidget(incoming);

  // Spool files.
  auto* spool = new QWidget;
  auto* sf = new QFormLayout(spool);
  sf->addRow(
      note("Local spool files to get mail from besides your own in the system's mail directory "
           "(separated by commas; usually none)."));
  _spool = new QLineEdit(q(v.spoolFiles));
  _spool->setObjectName(QStringLiteral("spoolFiles"));
  sf->addRow(QStringLiteral("Spool files:"), _spool);
  _pages->addWidget(spool);

  _back = new QPushButton(QStringLiteral("Back"));
  _next = new QPushButton(QStringLiteral("Next"));
  _next->setDefault(true);
  _cancel = new QPushButton(QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(_cancel);
  buttons->addStretch(1);
  buttons->addWidget(_back);
  buttons->addWidget(_next);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(_heading);
  layout->addWidget(_pages, 1);
  layout->addLayout(buttons);
  resize(560, 440);

  // Connected once all the inputs exist, because take reads every one of them. The combo boxes,
  // port and check box have no connection here; their values reach the wizard with the next take,
  // which next, previous and testConnection call first.
  for (QLineEdit* f : {_fullName, _address, _server, _host, _user, _password, _spool})
    connect(f, &QLineEdit::textChanged, this, [this] {
      take();
      updateButtons();
    });
  connect(_back, &QPushButton::clicked, this, [this] { previous(); });
  connect(_next, &QPushButton::clicked, this, [this] { next(); });
  connect(_cancel, &QPushButton::clicked, this, [this] { cancelWizard(); });
  connect(_test, &QPushButton::clicked, this, [this] { testConnection(); });
  updateButtons();
}

SetupWizardWindow::~SetupWizardWindow() {
  // Destroying a joinable std::thread ends the program, so closing waits for a test that is still
  // running. A finished test's thread also stays joinable until it is joined.
  if (_worker.joinable()) _worker.join();
}

// Finds a line edit by the object name set in the constructor, such as "mailServer"; any other
// name gives null.
QLineEdit* SetupWizardWindow::field(const char* name) const { return findChild<QLineEdit*>(QString::fromUtf8(name)); }

// Copies the inputs of all pages, not just the visible one. The account's fingerprint is no input
// and is left alone, so a pin made in showResult survives later calls.
void SetupWizardWindow::take() {
  auto& v = _wizard.values();
  v.fullName = s(_fullName->text());
  v.address = s(_address->text());
  v.mailServer = s(_server->text());
  v.account.protocol = s(_protocol->currentText());
  v.account.host = s(_host->text());
  v.account.username = s(_user->text());
  v.account.password = s(_password->text());
  v.account.security = static_cast<HostObject::Security>(_security->currentData().toInt());
  v.account.port = _port->value();
  v.account.deleteAfterReceipt = _delete->isChecked();
  v.spoolFiles = s(_spool->text());
}

void SetupWizardWindow::updateButtons() {
  size_t page = _wizard.page();
  // The wizard's page number doubles as the index in the stack, so pages must be added in the
  // wizard's order: outgoing 0, incoming 1, spool 2.
  _pages->setCurrentIndex(static_cast<int>(page));
  _heading->setText(q(tq::localized(SetupWizard::pageTitle(page))));
  _back->setEnabled(_wizard.canBacktrack());
  // next branches on the same canFinish, which is why the label is chosen from it. The button is
  // then enabled even if canAdvance is false.
  bool last = _wizard.canFinish();
  _next->setText(last ? q(tq::localized("Finish")) : QStringLiteral("Next"));
  _next->setEnabled(last || _wizard.canAdvance());
}

void SetupWizardWindow::next() {
  take();
  std::string error, warning;
  if (_wizard.canFinish()) {
    std::string notice;
    // A refused finish leaves the dialog open on its page. A notice comes with success and is
    // shown before the dialog closes.
    if (!_wizard.finish(&error, &notice)) {
      tq::ErrorHandler::mainHandler().logError(error);
      return;
    }
    if (!notice.empty()) tq::ErrorHandler::mainHandler().logWarning(notice);
    _finished = true;
    accept();
    return;
  }
  if (!_wizard.advance(&error, &warning)) {
    // A refusal may come without an error text, and then no alert appears. A warning, by contrast,
    // does not stop the move to the next page.
    if (!error.empty()) tq::ErrorHandler::mainHandler().logError(error);
    return;
  }
  if (!warning.empty()) tq::ErrorHandler::mainHandler().logWarning(warning);
  updateButtons();
}

void SetupWizardWindow::previous() {
  // Keeps what was entered on the page being left, even if it is incomplete.
  take();
  _wizard.backtrack();
  updateButtons();
}

void SetupWizardWindow::cancelWizard() {
  int answer = tq::ErrorHandler::mainHandler().requestResponseForError(
      "", "Cancel", tq::localized(SetupWizard::kCancelQuestion), tq::localized("Yes"), tq::localized("No"), "");
  if (answer != 1) return;  // back to the same page
  // With the flag set, a later reject goes straight through instead of asking a second time.
  _reallyCancel = true;
  QDialog::reject();
}

// When the question is answered with No, the dialog stays visible and QDialog ignores the close
// event that led here.
void SetupWizardWindow::reject() {
  // Escape and the window's close button ask as Cancel does.
  if (_reallyCancel || _finished) {
    QDialog::reject();
    return;
  }
  cancelWizard();
}

void SetupWizardWindow::testConnection() {
  // A joinable worker without _testDone means a test whose result has not been shown yet, so the
  // request is dropped. Otherwise the old thread must be joined first: assigning to a joinable
  // std::thread ends the program.
  if (_worker.joinable() && !_testDone) return;
  if (_worker.joinable()) _worker.join();
  take();
  _testDone = false;
  _test->setEnabled(false);
  _testResult->setText(QStringLiteral("Testing the connection\u2026"));
  QPointer<SetupWizardWindow> self(this);
  // Copied after take, so the test uses the current input while the fields go on changing _wizard.
  SetupWizard copy = _wizard;
  _worker = std::thread([self, copy] {
    ConnectionTest::Result result = copy.testAccount();
    // Posted to qApp, which does not depend on this window. The pointer is checked on the main
    // thread, where the window lives, so it cannot vanish between the check and the call.
    QMetaObject::invokeMethod(
        qApp,
        [self, result] {
          if (self) self->showResult(result);
        },
        Qt::QueuedConnection);
  });
}

void SetupWizardWindow::showResult(const ConnectionTest::Result& result) {
  // Set before the question below, so testFinished is already true while the pin question is open.
  _testDone = true;
  _test->setEnabled(true);
  if (!result.certificateRejected) {
    _testResult->setText(q(result.text));
    return;
  }
  // One arg call with three strings fills the markers in a single step. With chained calls, a "%2"
  // inside the subject would itself be replaced.
  QString text = QStringLiteral("The server's certificate is not trusted.\nSubject: %1\nIssuer: %2\nSHA-256: %3")
                     .arg(q(result.subject), q(result.issuer), q(result.fingerprint));
  _testResult->setText(text);
  std::string question = s(text) +
                         "\n\nPin this certificate? Mirabox will then accept exactly this certificate from the "
                         "server, whoever signed it. Do so only if the fingerprint is the one the server's "
                         "administrator gave you.";
  int answer = tq::ErrorHandler::mainHandler().requestResponseForError("", "Certificate", question, "Pin Certificate",
                                                                       "Cancel", "");
  if (answer == 1) {
    // Changes only the wizard's values. The next testConnection copies them, so that test is the
    // first to carry the pin.
    _wizard.values().account.fingerprint = result.fingerprint;
    _testResult->setText(text + QStringLiteral("\n\nPinned: test again to check."));
  }
}

}  // namespace mirabox::ui
