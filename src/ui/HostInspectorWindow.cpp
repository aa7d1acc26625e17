/*
 * Shows the hosts of a HostInspector as list rows and runs the window's actions on the selected
 * one. A row number is also the index into the inspector's hosts, so each successful change ends
 * in rebuild(), which fills the list anew and has setState() derive the switch and buttons from
 * the selection. Adding and changing share one pattern: an edit panel is opened again until its
 * values are accepted or it is cancelled. A connection test works on its own thread with a copy of
 * the host; its result returns through the event loop to showTestResult(), which may pin the
 * server's certificate.
 */
#include "ui/HostInspectorWindow.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "ui/HostEditDialog.h"

namespace mirabox::ui {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

// The port appears only when one is configured. A disabled host with TLS and configured port 995
// reads "user@host    protocol, TLS, port 995    (disabled)".
QString rowText(const HostObject& h) {
  const char* security = h.security() == HostObject::Security::TLS        ? "TLS"
                         : h.security() == HostObject::Security::StartTLS ? "STARTTLS"
                                                                          : "no encryption";
  std::string text = h.username() + "@" + h.host() + "    " + h.protocol() + ", " + security;
  if (h.configuredPort()) text += ", port " + std::to_string(*h.configuredPort());
  if (h.usesAPOP()) text += ", APOP";
  if (h.deleteAfterReceipt()) text += ", deletes at the server";
  if (!h.enabled()) text += "    (disabled)";
  return q(text);
}
}  // namespace

HostInspectorWindow::HostInspectorWindow(HostLoader& loader, QWidget* parent)
    : QWidget(parent, Qt::Window), _inspector(loader) {
  setWindowTitle(QStringLiteral("Accounts \u2014 Mirabox"));
  setObjectName(QStringLiteral("HostInspector"));
  _list = new QListWidget;
  _list->setSelectionMode(QAbstractItemView::SingleSelection);
  _enabled = new QCheckBox(QStringLiteral("Enabled: get mail from this account"));
  _add = new QPushButton(QStringLiteral("Add\u2026"));
  _change = new QPushButton(QStringLiteral("Change\u2026"));
  _delete = new QPushButton(QStringLiteral("Delete"));
  _test = new QPushButton(QStringLiteral("Test Connection"));
  _status = new QLabel;
  _status->setWordWrap(true);
  _status->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* b : {_add, _change, _delete, _test}) buttons->addWidget(b);
  buttons->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(_list, 1);
  top->addLayout(buttons);
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(QStringLiteral(
      "The accounts Mirabox gets mail from. Passwords are kept in the desktop keyring, never in the host list."));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  layout->addLayout(top, 1);
  layout->addWidget(_enabled);
  layout->addWidget(_status);
  resize(620, 380);

  connect(_list, &QListWidget::currentRowChanged, this, [this] { setState(); });
  connect(_list, &QListWidget::itemDoubleClicked, this, [this] { changeHost(); });
  // clicked comes only from the user, unlike toggled. setState() can therefore call setChecked()
  // without starting toggleState() and another save.
  connect(_enabled, &QCheckBox::clicked, this, [this](bool on) { toggleState(on); });
  connect(_add, &QPushButton::clicked, this, [this] { startAdding(); });
  connect(_change, &QPushButton::clicked, this, [this] { changeHost(); });
  connect(_delete, &QPushButton::clicked, this, [this] { deleteHost(); });
  connect(_test, &QPushButton::clicked, this, [this] { testSelected(); });
  reload();
}

// Destroying a std::thread that is still joinable ends the program, so a running test is waited
// for here, and closing down can take as long as that test.
HostInspectorWindow::~HostInspectorWindow() {
  if (_worker.joinable()) _worker.join();
}

// Closing only hides the window: the object, its selection and a running test live on, and the
// result is still shown in the status line.
void HostInspectorWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  hide();
}

void HostInspectorWindow::reload() {
  std::string error;
  // A failed read is shown in the status line, and the list is still rebuilt from the hosts the
  // inspector holds then.
  if (!_inspector.reload(&error)) _status->setText(q(error));
  rebuild(_inspector.hosts().empty() ? std::nullopt : std::optional<size_t>(0));
}

void HostInspectorWindow::rebuild(std::optional<size_t> select) {
  // Clearing and filling would emit currentRowChanged while rows and hosts do not match yet. The
  // signals are held back and setState() runs once at the end instead.
  _list->blockSignals(true);
  _list->clear();
  for (const auto& h : _inspector.hosts()) {
    auto* item = new QListWidgetItem(rowText(*h));
    if (!h->enabled()) item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
    _list->addItem(item);
  }
  // Without a valid index no row is made current, and setState() then disables everything that
  // needs a selection.
  if (select && *select < _inspector.hosts().size()) _list->setCurrentRow(static_cast<int>(*select));
  _list->blockSignals(false);
  _add->setEnabled(_inspector.isEditable());
  setState();
}

std::optional<size_t> HostInspectorWindow::selectedRow() const {
  int row = _list->currentRow();
  // Qt gives -1 for no current row. The upper bound keeps callers, which index hosts() directly
  // with the result, inside the vector.
  if (row < 0 || static_cast<size_t>(row) >= _inspector.hosts().size()) return std::nullopt;
  return static_cast<size_t>(row);
}

void HostInspectorWindow::selectRow(size_t row) { _list->setCurrentRow(static_cast<int>(row)); }

void HostInspectorWindow::setState() {
  auto row = selectedRow();
  _enabled->setEnabled(row.has_value() && _inspector.isEditable());
  _enabled->setChecked(row && _inspector.hosts()[*row]->enabled());
  _change->setEnabled(row.has_value() && _inspector.isEditable());
  _delete->setEnabled(row.has_value() && _inspector.isEditable());
  // Testing changes nothing in the list, so it does not depend on isEditable(); it is held back
  // only while another test runs.
  _test->setEnabled(row.has_value() && !testRunning());
}

// An empty text is ignored, so callers can pass on a warning without asking whether there was one.
void HostInspectorWindow::report(const std::string& error) {
  if (!error.empty()) tq::ErrorHandler::mainHandler().logWarning(error);
}

bool HostInspectorWindow::runEditor(HostEditDialog& dialog) {
  if (_editor) return _editor(dialog);
  return dialog.exec() == QDialog::Accepted;
}

void HostInspectorWindow::startAdding() {
  // Kept outside the loop so that a refused attempt seeds the next panel with the values just
  // entered.
  HostSettings fresh;
  for (;;) {
    HostEditDialog dialog(fresh, nullptr, this);
    if (!runEditor(dialog)) return;
    std::string error, warning;
    fresh = dialog.settings();
    if (_inspector.addHost(fresh, &error, &warning)) {
      // Selects the last row, where the added host is expected: with three hosts after adding,
      // that is index 2.
      rebuild(_inspector.hosts().size() - 1);
      report(warning);
      return;
    }
    report(error);  // the panel opens again with what was typed
    // A set editor would fill in and confirm the same values again without end, so it gets one
    // attempt.
    if (_editor) return;
  }
}

void HostInspectorWindow::changeHost() {
  auto row = selectedRow();
  if (!row) return;
  HostSettings values = _inspector.settingsOfHost(*row);
  // Sharing ownership keeps the old host alive for the panel even if the inspector replaces its
  // list meanwhile.
  std::shared_ptr<const HostObject> base = _inspector.hosts()[*row];
  for (;;) {
    HostEditDialog dialog(values, base, this);
    if (!runEditor(dialog)) return;
    std::string error, warning;
    values = dialog.settings();
    if (_inspector.changeHost(*row, values, &error, &warning)) {
      rebuild(*row);
      report(warning);
      return;
    }
    report(error);
    if (_editor) return;
  }
}

void HostInspectorWindow::toggleState(bool enabled) {
  auto row = selectedRow();
  if (!row) return;
  std::string error;
  if (!_inspector.setEnabled(*row, enabled, &error)) report(error);
  // Rebuilding after a refusal too puts the switch back to the stored state, since the click has
  // already flipped it.
  rebuild(*row);
}

void HostInspectorWindow::deleteHost() {
  std::string error;
  auto row = selectedRow();
  if (!row) {
    report(_inspector.hosts().empty() ? tq::localized("There must be a host defined.")
                                      : tq::localized("You must first select a host."));
    return;
  }
  if (!_inspector.deleteHost(*row, &error)) report(error);
  rebuild(_inspector.hosts().empty() ? std::nullopt : std::optional<size_t>(0));
}

void HostInspectorWindow::testSelected() {
  auto row = selectedRow();
  if (!row || testRunning()) return;
  // The previous thread has delivered its result but is still joinable, and assigning a new thread
  // over it would end the program.
  if (_worker.joinable()) _worker.join();
  _testDone = false;
  HostObject host = *_inspector.hosts()[*row];  // a copy for the worker
  std::string account = host.accountName();
  _status->setText(q("Testing " + account + "\u2026"));
  // Disabled by hand because testRunning() depends on the worker, which is not started yet. Later
  // calls of setState() keep it disabled until the result arrives.
  _test->setEnabled(false);
  QPointer<HostInspectorWindow> self(this);
  size_t at = *row;
  _worker = std::thread([self, host, account, at] {
    ConnectionTest::Result result = ConnectionTest::testHost(host);
    // Queued on the application object, the inner function runs in the GUI thread, so the worker
    // touches no widget. The QPointer is tested there, and a result for a window destroyed
    // meanwhile is dropped.
    QMetaObject::invokeMethod(
        qApp,
        [self, result, account, at] {
          if (self) self->showTestResult(at, account, result);
        },
        Qt::QueuedConnection);
  });
}

void HostInspectorWindow::showTestResult(size_t row, const std::string& account, const ConnectionTest::Result& result) {
  // Must come before setState(), which enables the test button again only when testRunning() is
  // false.
  _testDone = true;
  setState();
  if (!result.certificateRejected) {
    _status->setText(q(result.text));
    return;
  }
  std::string text = "The certificate of " + account + "'s server is not trusted.\nSubject: " + result.subject +
                     "\nIssuer: " + result.issuer + "\nSHA-256: " + result.fingerprint;
  _status->setText(q(text));
  std::string question = text +
                         "\n\nPin this certificate? Mirabox will then accept exactly this certificate from the "
                         "server, whoever signed it. Do so only if the fingerprint is the one the server's "
                         "administrator gave you.";
  // Only answer 1, the pin button, goes on; any other leaves the host unchanged with the
  // certificate's details in the status line.
  int answer = tq::ErrorHandler::mainHandler().requestResponseForError("", "Certificate", question, "Pin Certificate",
                                                                       "Cancel", "");
  // The list may have changed while the question was open.
  if (answer != 1 || row >= _inspector.hosts().size() || _inspector.hosts()[row]->accountName() != account) return;
  std::string error;
  if (!_inspector.pinCertificate(row, result.fingerprint, &error)) {
    report(error);
    return;
  }
  // Moves the selection back to the tested row, even if another was selected during the test.
  rebuild(row);
  _status->setText(q(text + "\n\nPinned for " + account + "."));
}

}  // namespace mirabox::ui
