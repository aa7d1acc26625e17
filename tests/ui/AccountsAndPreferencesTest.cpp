// The Accounts window, its edit panel, the setup wizard's window and the
// preferences window on the offscreen platform: edits land in the host
// list file (and no password does), an untrusted certificate of the
// private Dovecot is shown with its fingerprint and pinned from the panel
// and from the wizard, the wizard adds a working account with
// delete-after-receipt off to an existing list, and the header-detail
// choices are what the message pane shows.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "app/HeaderDetailPreferences.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "filters/HeaderDetail.h"
#include "foundation/FileManager.h"
#include "net/CredentialStore.h"
#include "net/MemoryCredentialStore.h"
#include "net/TQTLSSession.h"
#include "peers/DovecotPeer.h"
#include "store/BerkleyMailbox.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"
#include "ui/DesktopApplication.h"
#include "ui/HostEditDialog.h"
#include "ui/HostInspectorWindow.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesWindow.h"
#include "ui/SetupWizardWindow.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

namespace {
// Contains the word horse, which the first test looks for in the saved host list.
const std::string kLongPassword = "correct horse battery staple 0123456789";  // 40 characters
}  // namespace

// QtTest calls init before and cleanup after each test slot, so every test gets its own home,
// credential store and host loader. The tests drive the windows through their widgets and then
// read the host list file and the store to see what was really saved.
class AccountsAndPreferencesTest : public QObject {
  Q_OBJECT
  std::string _home;
  // Records the questions the windows ask and answers them with the value a test puts into answer
  // beforehand.
  std::shared_ptr<test::RecordingAlerts> _alerts;
  std::unique_ptr<MiraboxDefaultHandler> _handler;
  std::shared_ptr<tq::MemoryCredentialStore> _store;
  std::unique_ptr<HostLoader> _loader;

 private slots:
  // The home is replaced first, so that the handler, the store and the loader built further down
  // belong to this test and not to the one before.
  void init() {
    _home = test::freshDesktopHome(&_alerts);
    tq::FileManager::resetResourceDirectory();
    HeaderDetail::resetDirectives();
    // With a presenter that does nothing, a request to show the wizard opens no window in the
    // middle of a test.
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
    _store = std::make_shared<tq::MemoryCredentialStore>();
    // The test keeps its own pointer to the store it installs as the default, so it can look up
    // the passwords the windows put there.
    tq::CredentialStore::setDefaultStore(_store);
    _loader = std::make_unique<HostLoader>();
  }
  // Undoes what init and the windows set for the whole process. The directives, the default store,
  // the presenter and the viewer factory are shared state and would otherwise reach into the next
  // test.
  void cleanup() {
    HeaderDetail::resetDirectives();
    tq::CredentialStore::setDefaultStore(nullptr);
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
  }

  // Takes one account through adding, disabling, changing and deleting. After each step the list
  // file is read again, and the password is looked up in the store, where it must be until the
  // account is deleted.
  void theInspectorsEditsLandInTheFileAndNoPasswordDoes() {
    HostInspectorWindow window(*_loader);
    QCOMPARE(window.list()->count(), 0);
    QVERIFY(!window.enabledSwitch()->isEnabled());
    // The editor takes the place of the user at the panel: it gets the dialog, fills in the
    // fields, and returns true to accept it.
    window.setEditor([](HostEditDialog& d) {
      d.protocolPopup()->setCurrentText(QStringLiteral("IMAP4"));
      d.hostField()->setText(QStringLiteral("imap.example.org"));
      d.userField()->setText(QStringLiteral("ann"));
      d.passwordField()->setText(QString::fromStdString(kLongPassword));
      d.securityPopup()->setCurrentIndex(0);  // TLS
      d.portField()->setValue(993);
      return true;
    });
    window.startAdding();
    QCOMPARE(window.list()->count(), 1);
    QVERIFY(window.list()->item(0)->text().startsWith(QStringLiteral("ann@imap.example.org    IMAP4, TLS, port 993")));
    // A new loader on the same path reads the file again, so this checks what was written and not
    // what the window still holds in memory.
    auto hosts = HostLoader(_loader->path()).loadHosts();
    QVERIFY(hosts && hosts->size() == 1);
    QCOMPARE((*hosts)[0]->security(), HostObject::Security::TLS);
    QCOMPARE((*hosts)[0]->configuredPort(), std::optional<int>(993));
    std::string why;
    QCOMPARE(_store->passwordForHost("imap.example.org", "ann", &why), std::optional<std::string>(kLongPassword));
    // With -c grep prints the number of matching lines, so "0" and a line break mean the password
    // is not in the file. The exit status is not compared, because grep ends with 1 when nothing
    // matches.
    auto grep = test::runProgram("/bin/grep", {"-c", "-F", "horse", _loader->path()});
    QCOMPARE(grep.out, std::string("0\n"));

    // The switch, a change (APOP only for POP3) and the deletion, each saved at once.
    window.toggleState(false);
    QVERIFY(!HostLoader(_loader->path()).loadHosts()->at(0)->enabled());
    QVERIFY(window.list()->item(0)->text().endsWith(QStringLiteral("(disabled)")));
    // Each flag starts with the value that fails its check, so the test also fails if the editor
    // is not called at all.
    bool passwordShown = true, apopOffForImap = false, apopOnForPop = false;
    window.setEditor([&](HostEditDialog& d) {
      passwordShown = !d.passwordField()->text().isEmpty();  // never read back
      apopOffForImap = !d.apopSwitch()->isEnabled();
      d.protocolPopup()->setCurrentText(QStringLiteral("POP3"));
      apopOnForPop = d.apopSwitch()->isEnabled();
      d.apopSwitch()->setChecked(true);
      d.deleteSwitch()->setChecked(true);
      return true;
    });
    window.changeHost();
    QVERIFY(!passwordShown);
    QVERIFY(apopOffForImap);
    QVERIFY(apopOnForPop);
    auto changed = HostLoader(_loader->path()).loadHosts()->at(0);
    QCOMPARE(changed->protocol(), std::string("POP3"));
    QVERIFY(changed->usesAPOP());
    QVERIFY(changed->deleteAfterReceipt());
    // The panel was accepted with its password field empty, which must leave the stored password
    // as it was and not replace it with an empty one.
    QCOMPARE(_store->passwordForHost("imap.example.org", "ann", &why), std::optional<std::string>(kLongPassword));
    window.deleteHost();
    QCOMPARE(window.list()->count(), 0);
    QVERIFY(HostLoader(_loader->path()).loadHosts()->empty());
    // Deleting the account has to take its password out of the store as well.
    QVERIFY(!_store->passwordForHost("imap.example.org", "ann", &why));
  }

  // Tests the connection from the edit panel against a server whose certificate is not trusted,
  // answers the question by pinning, and follows the fingerprint from the panel's field to the
  // list file and on to a second connection.
  void anUntrustedCertificateIsShownAndPinnedFromThePanel() {
    test::ConnectionSettings timeouts;
    std::string whyNot;
    test::DovecotPeer* peer = test::DovecotPeer::shared(&whyNot);
    if (!peer) QSKIP(("Dovecot cannot run here: " + whyNot).c_str());
    test::ConnectionSettings again;
    // Brought into the normalized form, since it is compared as plain text with the panel's
    // result, its field and the saved entry.
    const std::string fingerprint = tq::TQTLSSession::normalizedFingerprint(peer->certificateFingerprint());
    HostInspectorWindow window(*_loader);
    bool pinnedInPanel = false;
    _alerts->answer = 1;  // "Pin Certificate"
    window.setEditor([&](HostEditDialog& d) {
      d.hostField()->setText(QStringLiteral("localhost"));
      d.userField()->setText(QStringLiteral("alice"));
      d.passwordField()->setText(QStringLiteral("wonderland"));
      d.securityPopup()->setCurrentIndex(0);  // TLS
      d.portField()->setValue(peer->pop3sPort());
      d.testConnection();
      // The connection test ends while the event loop runs, so the loop is kept going for up to 30
      // seconds. On a timeout the editor returns false with pinnedInPanel still false, and the
      // check after startAdding fails.
      if (!QTest::qWaitFor([&] { return d.testFinished(); }, 30000)) return false;
      pinnedInPanel = d.resultText().contains(QString::fromStdString("SHA-256: " + fingerprint)) &&
                      d.resultText().contains(QStringLiteral("Subject: ")) &&
                      d.resultText().contains(QStringLiteral("Issuer: ")) &&
                      d.fingerprintField()->text() == QString::fromStdString(fingerprint);
      return true;
    });
    window.startAdding();
    // QVERIFY leaves the surrounding function without a value, which a lambda returning bool
    // cannot do. The editor therefore notes its result in a flag that is checked out here.
    QVERIFY(pinnedInPanel);
    QVERIFY(!_alerts->questions.empty());
    QVERIFY(_alerts->questions.back().find("Pin this certificate?") != std::string::npos);
    QCOMPARE(HostLoader(_loader->path()).loadHosts()->at(0)->certificateFingerprint(), fingerprint);
    // The account now tests well from the window.
    window.selectRow(0);
    // This run uses the saved entry, so a login here shows that the pinned fingerprint was kept
    // and is accepted for the same certificate.
    window.testSelected();
    QTRY_VERIFY_WITH_TIMEOUT(window.testFinished(), 30000);
    QVERIFY2(window.statusLabel()->text().startsWith(QStringLiteral("Logged in to localhost as alice")),
             qPrintable(window.statusLabel()->text()));
  }

  // Walks through the wizard's pages with one account already in the list: the old entry has to
  // survive, the new one has to come after it, and the new one has to be able to log in.
  void theWizardAddsAWorkingAccountToAnExistingList() {
    test::ConnectionSettings timeouts;
    std::string whyNot;
    test::DovecotPeer* peer = test::DovecotPeer::shared(&whyNot);
    if (!peer) QSKIP(("Dovecot cannot run here: " + whyNot).c_str());
    test::ConnectionSettings again;
    auto existing = std::make_shared<HostObject>();
    existing->setHost("pop.example.org");
    existing->setUsername("joe");
    existing->setProtocol("POP3");
    // Saved before the wizard starts, so that finishing it has to add to a list and cannot pass by
    // writing a new one.
    QVERIFY(_loader->saveHosts({existing}));

    SetupWizardWindow wizard(*_loader);
    QCOMPARE(wizard.nextButton()->text(), QStringLiteral("Next"));
    wizard.field("fullName")->setText(QStringLiteral("Alice Liddell"));
    wizard.field("address")->setText(QStringLiteral("alice@localhost"));
    wizard.field("mailServer")->setText(QStringLiteral("localhost"));
    wizard.next();
    QCOMPARE(wizard.wizard().page(), size_t(SetupWizard::kIncomingPage));
    QVERIFY(!wizard.deleteSwitch()->isChecked());  // off unless the user turns it on
    wizard.protocolPopup()->setCurrentText(QStringLiteral("IMAP4"));
    wizard.field("host")->setText(QStringLiteral("localhost"));
    wizard.field("username")->setText(QStringLiteral("alice"));
    wizard.field("password")->setText(QStringLiteral("wonderland"));
    wizard.portField()->setValue(peer->imapPort());  // STARTTLS, the page's default
    _alerts->answer = 1;                             // pin the private server's certificate
    // Two runs are needed. The first meets the unknown certificate, shows its fingerprint and has
    // it pinned; the second connects with that pin and gets as far as the login.
    wizard.testConnection();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.testFinished(), 30000);
    QVERIFY2(wizard.testResult()->text().contains(QStringLiteral("SHA-256: ")),
             qPrintable(wizard.testResult()->text()));
    wizard.testConnection();
    QTRY_VERIFY_WITH_TIMEOUT(wizard.testFinished(), 30000);
    QVERIFY2(wizard.testResult()->text().startsWith(QStringLiteral("Logged in to localhost as alice")),
             qPrintable(wizard.testResult()->text()));
    wizard.next();
    // The button's text tells that this is the last page, so the next call to next finishes the
    // wizard.
    QCOMPARE(wizard.nextButton()->text(), QStringLiteral("Finish"));
    wizard.next();
    QVERIFY(wizard.finished());

    auto hosts = HostLoader(_loader->path()).loadHosts();
    QVERIFY(hosts && hosts->size() == 2);
    QCOMPARE((*hosts)[0]->accountName(), std::string("joe@pop.example.org"));  // kept
    const HostObject& added = *(*hosts)[1];
    QCOMPARE(added.accountName(), std::string("alice@localhost"));
    QVERIFY(!added.deleteAfterReceipt());
    // Run on the object read back from the file, so the saved settings have to be enough for a
    // login without anything the wizard still holds.
    QVERIFY(ConnectionTest::testHost(added).succeeded);
    // The sender is put together from the first page's fields: Alice Liddell and alice@localhost
    // give "Alice Liddell <alice@localhost>".
    QCOMPARE(tq::TQUserDefaults::standardUserDefaults().stringForKey("MailFrom"),
             std::optional<std::string>("Alice Liddell <alice@localhost>"));
  }

  // Cancels twice from the second page, with a different answer each time, to show that the answer
  // decides whether the wizard goes away.
  void cancellingTheWizardAsksAndNoStaysOnThePage() {
    SetupWizardWindow wizard(*_loader);
    wizard.field("address")->setText(QStringLiteral("alice@localhost"));
    wizard.next();
    _alerts->answer = 0;  // "No"
    wizard.cancelWizard();
    QCOMPARE(wizard.wizard().page(), size_t(SetupWizard::kIncomingPage));
    QVERIFY(_alerts->questions.back().find("Cancelling this setup process") != std::string::npos);
    _alerts->answer = 1;  // "Yes"
    wizard.cancelWizard();
    QCOMPARE(wizard.result(), int(QDialog::Rejected));
    // The home was empty and the wizard was given up, so the host list file must not even exist.
    QVERIFY(!tq::FileManager::fileExists(_loader->path()));
  }

  // Changes the header settings in the preferences window while the main window shows a message,
  // and checks the summary label before and after saving without selecting the message again.
  void theHeaderDetailChoicesAreWhatThePaneShows() {
    test::writeMailbox(_home, "Active", {"hello"});
    DesktopApplication app;
    app.launch(false);
    MainWindow* w = app.mainWindow();
    w->selectRows({0});
    // Gives the header titles found in the label in the order they are shown. If Subject: stands
    // at an earlier position than From:, the result is Subject:, From:, whatever the order of the
    // candidates in the loop.
    auto order = [&] {
      QString text = w->summaryLabel()->text();
      QStringList names;
      for (const char* n : {"From:", "To:", "Date:", "Subject:", "Reply-To:"})
        if (text.contains(QString::fromUtf8(n))) names << QString::fromUtf8(n);
      std::sort(names.begin(), names.end(),
                [&](const QString& a, const QString& b) { return text.indexOf(a) < text.indexOf(b); });
      return names;
    };
    QCOMPARE(order(), QStringList({"From:", "Date:", "Subject:"}));  // the message has no To
    QVERIFY(w->summaryLabel()->text().contains(QStringLiteral("font-weight:bold")));
    QVERIFY(w->summaryLabel()->text().contains(QStringLiteral("font-family:'Courier'")));

    app.showPreferences("Header Detail");
    PreferencesWindow* prefs = app.preferences();
    QVERIFY(prefs);
    QCOMPARE(prefs->panelPopup()->currentText(), QStringLiteral("Header Detail"));
    PreferencePanel& panel = prefs->controller().currentPanel();
    // One title to a line, and the order of the lines is the order on screen: Subject: now comes
    // before From:, and Date: is left out.
    panel.setValue(HeaderDetailPreferences::kShownHeadersKey, "Subject:\nFrom:");
    panel.setBoolValue("HeaderDetailBold", false);
    panel.setBoolValue("HeaderDetailPlaceHeaderAbove", false);
    panel.setValue("HeaderFont", "DejaVu Sans Mono 10.0");
    panel.setBoolValue("HeaderDetailColorized", true);
    // The first three numbers are red, green and blue from 0 to 1, so 1, 0, 0 must appear in the
    // label as #ff0000.
    panel.setValue("HeaderDetailTitleColor", "1.000000 0.000000 0.000000 1.000000");
    prefs->save();
    QVERIFY(w->summaryLabel()->text().contains(QStringLiteral("color:#ff0000")));
    // At once, in the window that shows the message.
    QCOMPARE(order(), QStringList({"Subject:", "From:"}));
    QVERIFY(!w->summaryLabel()->text().contains(QStringLiteral("font-weight:bold")));
    QVERIFY(w->summaryLabel()->text().contains(QStringLiteral("font-family:'DejaVu Sans Mono'; font-size:10pt")));
    auto* layout = qobject_cast<QVBoxLayout*>(w->summaryLabel()->parentWidget()->layout());
    QVERIFY(layout);
    QCOMPARE(layout->indexOf(w->summaryLabel()), 1);  // below the text
    // The list widget shows the saved list.
    auto* list = prefs->widgetFor(HeaderDetailPreferences::kShownHeadersKey)->findChild<QListWidget*>();
    QVERIFY(list);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), QStringLiteral("Subject:"));
  }
};

static test::UiTestRegistry::Add<AccountsAndPreferencesTest> registered;
#include "AccountsAndPreferencesTest.moc"
