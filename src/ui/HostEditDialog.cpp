/*
 * Edits one mail account's settings in a form and can try them against the server before they are
 * accepted. setSettings fills the widgets and settings reads them back, so both must cover the
 * same fields. testConnection takes a snapshot through settings, runs the test on a worker thread
 * and queues the result to the main thread, where showResult displays it and may offer to pin a
 * rejected certificate. A pin goes into the fingerprint field only, so it takes effect through the
 * next call of settings.
 */
#include "ui/HostEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/ErrorHandler.h"
#include "foundation/TQString.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& text) { return text.toStdString(); }

// The labels for the combo box; the enum value is stored as item data, so setSettings can find an
// entry by value whatever its position or wording.
const std::pair<HostObject::Security, const char*> kSecurities[] = {
    {HostObject::Security::TLS, "TLS from the start"},
    {HostObject::Security::StartTLS, "STARTTLS after the greeting"},
    {HostObject::Security::None, "None (no encryption)"},
};
}  // namespace

// A base means an existing account is being changed, and null means a new one. It is shared
// because a running test holds on to it as well.
HostEditDialog::HostEditDialog(const HostSettings& settings, std::shared_ptr<const HostObject> base, QWidget* parent)
    : QDialog(parent), _base(std::move(base)) {
  setWindowTitle(_base ? QStringLiteral("Change Account") : QStringLiteral("New Account"));
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  _protocol = new QComboBox;
  for (const auto& p : HostInspector::protocols()) _protocol->addItem(q(p));
  form->addRow(QStringLiteral("Protocol:"), _protocol);
  _host = new QLineEdit;
  _host->setPlaceholderText(QStringLiteral("mail.example.org"));
  form->addRow(QStringLiteral("Server:"), _host);
  _user = new QLineEdit;
  form->addRow(QStringLiteral("User name:"), _user);
  _password = new QLineEdit;
  _password->setEchoMode(QLineEdit::Password);
  _password->setMaxLength(32767);  // never cut
  if (_base) _password->setPlaceholderText(QStringLiteral("(unchanged: kept in the keyring)"));
  form->addRow(QStringLiteral("Password:"), _password);
  _security = new QComboBox;
  for (const auto& [value, label] : kSecurities) _security->addItem(QString::fromUtf8(label), static_cast<int>(value));
  form->addRow(QStringLiteral("Security:"), _security);
  _port = new QSpinBox;
  _port->setRange(0, 65535);
  // A spin box shows this text at its minimum, so port 0 reads as "the protocol's own" and
  // settings returns it as 0.
  _port->setSpecialValueText(QStringLiteral("the protocol's own"));
  form->addRow(QStringLiteral("Port:"), _port);
  auto* caRow = new QHBoxLayout;
  _caFile = new QLineEdit;
  _caFile->setPlaceholderText(QStringLiteral("the system's certificate authorities"));
  auto* browse = new QPushButton(QStringLiteral("Choose\u2026"));
  caRow->addWidget(_caFile, 1);
  caRow->addWidget(browse);
  form->addRow(QStringLiteral("CA file:"), caRow);
  _fingerprint = new QLineEdit;
  _fingerprint->setPlaceholderText(QStringLiteral("SHA-256 of a pinned certificate (optional)"));
  form->addRow(QStringLiteral("Pinned certificate:"), _fingerprint);
  _enabled = new QCheckBox(QStringLiteral("Get mail from this account"));
  _delete = new QCheckBox(QStringLiteral("Delete messages on the server once they are stored"));
  _retrieveAll = new QCheckBox(QStringLiteral("Also get messages the server marks read"));
  _apop = new QCheckBox(QStringLiteral("Log in with APOP"));
  for (QCheckBox* box : {_enabled, _delete, _retrieveAll, _apop}) form->addRow(QString(), box);

  _test = new QPushButton(QStringLiteral("Test Connection"));
  _resultLabel = new QLabel;
  _resultLabel->setWordWrap(true);
  _resultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _resultLabel->setMinimumWidth(420);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(_resultLabel);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(_test);
  bottom->addStretch(1);
  bottom->addWidget(buttons);
  layout->addLayout(bottom);

  connect(_protocol, &QComboBox::currentTextChanged, this, [this] { protocolChanged(); });
  connect(browse, &QPushButton::clicked, this, [this] { chooseCAFile(); });
  connect(_test, &QPushButton::clicked, this, [this] { testConnection(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Comes last because it writes to all the input widgets made above.
  setSettings(settings);
}

HostEditDialog::~HostEditDialog() {
  // Destroying a std::thread that is still joinable ends the program, so the dialog waits here,
  // for as long as a running test takes.
  if (_worker.joinable()) _worker.join();
}

void HostEditDialog::setSettings(const HostSettings& v) {
  int at = _protocol->findText(q(v.protocol));
  // findText matches case by default, so "pop3" gives -1 and falls back to the POP3 entry, as does
  // a protocol that is not in the list.
  _protocol->setCurrentIndex(at >= 0 ? at : _protocol->findText(QStringLiteral("POP3")));
  _host->setText(q(v.host));
  _user->setText(q(v.username));
  _password->setText(q(v.password));
  _security->setCurrentIndex(_security->findData(static_cast<int>(v.security)));
  _port->setValue(v.port);
  _caFile->setText(q(v.caFile));
  _fingerprint->setText(q(v.fingerprint));
  _enabled->setChecked(v.enabled);
  _delete->setChecked(v.deleteAfterReceipt);
  _retrieveAll->setChecked(v.retrieveAll);
  _apop->setChecked(v.usesAPOP);
  // Called directly because setCurrentIndex signals nothing when the index stays the same. It must
  // follow the APOP box being set, so that a stored APOP flag is cleared for another protocol.
  protocolChanged();
}

HostSettings HostEditDialog::settings() const {
  HostSettings v;
  v.protocol = s(_protocol->currentText());
  v.host = s(_host->text());
  v.username = s(_user->text());
  v.password = s(_password->text());
  v.security = static_cast<HostObject::Security>(_security->currentData().toInt());
  v.port = _port->value();
  v.caFile = s(_caFile->text());
  v.fingerprint = s(_fingerprint->text());
  v.enabled = _enabled->isChecked();
  v.deleteAfterReceipt = _delete->isChecked();
  v.retrieveAll = _retrieveAll->isChecked();
  // APOP exists only in POP3, so the flag is tied to the protocol here too and does not rest on
  // the box's state alone.
  v.usesAPOP = _apop->isChecked() && v.protocol == "POP3";
  return v;
}

void HostEditDialog::protocolChanged() {
  bool pop3 = _protocol->currentText() == QStringLiteral("POP3");
  _apop->setEnabled(pop3);
  // Cleared as well as disabled, so switching away from POP3 and back leaves APOP off until it is
  // ticked again.
  if (!pop3) _apop->setChecked(false);
}

void HostEditDialog::chooseCAFile() {
  QString path = QFileDialog::getOpenFileName(this, QStringLiteral("CA File"), _caFile->text(),
                                              QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
  // A cancelled file dialog returns an empty path, and the field then keeps its text.
  if (!path.isEmpty()) _caFile->setText(path);
}

void HostEditDialog::testConnection() {
  if (testRunning()) return;
  // The worker of an earlier test has ended but is still joinable, and assigning a new thread over
  // it would end the program.
  if (_worker.joinable()) _worker.join();
  _testDone = false;
  _test->setEnabled(false);
  _resultLabel->setText(QStringLiteral("Testing the connection\u2026"));
  // The widgets may be read only on the main thread, so the worker gets copies: the values as they
  // are now and its own reference to the base, which is null for a new account. Edits made during
  // the test do not affect it.
  HostSettings values = settings();
  std::shared_ptr<const HostObject> base = _base;
  QPointer<HostEditDialog> self(this);
  _worker = std::thread([self, values, base] {
    ConnectionTest::Result result = HostInspector::testSettings(values, base.get());
    // Shown on the main thread; a closed panel joins this thread first, so
    // the queued call is dropped with it.
    QMetaObject::invokeMethod(
        qApp,
        [self, result] {
          // The call is posted to qApp, which outlives the dialog, so Qt does not drop it when the
          // dialog goes; this check does.
          if (self) self->showResult(result);
        },
        Qt::QueuedConnection);
  });
}

QString HostEditDialog::resultText() const { return _resultLabel->text(); }

void HostEditDialog::showResult(const ConnectionTest::Result& result) {
  _result = result;
  _test->setEnabled(true);
  QString text = q(result.text);
  if (result.certificateRejected) {
    // One arg call with three values fills all the places in a single pass, so a "%2" inside the
    // certificate's subject is shown as it stands and not replaced by the issuer.
    text = QStringLiteral("The server's certificate is not trusted.\nSubject: %1\nIssuer: %2\nSHA-256: %3")
               .arg(q(result.subject), q(result.issuer), q(result.fingerprint));
  }
  // The label is filled before the question is asked, so the certificate's details stay readable
  // in the dialog whatever the answer.
  _resultLabel->setText(text);
  // Set before the question too, since the test itself is over while the user is still deciding.
  _testDone = true;
  if (result.certificateRejected) {
    std::string question = s(text) +
                           "\n\nPin this certificate? Mirabox will then accept exactly this certificate from " +
                           s(_host->text()) +
                           ", whoever signed it. Do so only if the fingerprint is the one the "
                           "server's administrator gave you.";
    int answer = tq::ErrorHandler::mainHandler().requestResponseForError("", "Certificate", question, "Pin Certificate",
                                                                         "Cancel", "");
    // 1 stands for the first button, "Pin Certificate"; with another answer the fingerprint field
    // stays as it was.
    if (answer == 1) {
      _fingerprint->setText(q(result.fingerprint));
      _resultLabel->setText(text + QStringLiteral("\n\nPinned: press OK to keep it, then test again."));
    }
  }
}

}  // namespace mirabox::ui
