// The composition window on the offscreen platform, in a throw-away home:
// opened by the main window's New Message, Reply, Reply All and Forward;
// the title following the subject; address completion; attachments dropped
// on the text; delivery to the SMTP sink with the window live meanwhile;
// a refused delivery that keeps the window and a draft; the closing
// question; the quit path with unsaved composers; a message recovered
// after the program was killed; and requests from other programs over a
// private session bus, which open composers and send nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColumnView>
#include <QComboBox>
#include <QCompleter>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringListModel>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>
#include <deque>

#include "app/Composer.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "app/SpellChecker.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "peers/SmtpPeer.h"
#include "sending/TQAddressBook.h"
#include "store/BerkleyMailbox.h"
#include "ui/AddressBookWindow.h"
#include "ui/ComposerWindow.h"
#include "ui/DesktopApplication.h"
#include "ui/MailClientService.h"
#include "ui/MainWindow.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

namespace {

// Answers questions from a list, in order (then the default), and records
// every alert and question.
class ScriptedAlerts : public tq::AlertPresenter {
 public:
  // Kept as "title: text" in one string, so a test can compare the title and the text together.
  void showAlert(const std::string& title, const std::string& text) override { alerts << q(title + ": " + text); }
  // Gives the next scripted answer, or 1 when none is left. The question is recorded before that,
  // so one that nobody scripted still shows up in questions and can be checked for.
  int runQuestion(const std::string& title, const std::string& message, const std::string&, const std::string&,
                  const std::string&) override {
    questions << q(title + ": " + message);
    if (answers.empty()) return 1;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  static QString q(const std::string& s) { return QString::fromStdString(s); }
  QStringList alerts, questions;
  std::deque<int> answers;
};

// Finds a menu action by the selector name kept in its data, which does not change with the
// visible text. The result is null when the widget has no such action.
QAction* action(QWidget* w, const char* selector) {
  for (QAction* a : w->actions())
    if (a->data().toString() == QLatin1String(selector)) return a;
  return nullptr;
}

// Counts the messages in a mailbox file by their "From " separator lines. A mailbox that does not
// exist or cannot be read counts as 0, so a test can ask about one that was not created yet.
size_t messagesIn(const std::string& home, const std::string& name) {
  std::string text;
  if (!tq::FileManager::readFile(home + "/Mailboxes/" + name + ".mbox/mbox", text)) return 0;
  size_t n = 0;
  // A match counts only at the start of the text or after a line break. In "From a\nHi From
  // b\nFrom c\n" the matches are at 0, 10 and 17; the one at 10 follows a space, so the result is
  // 2. The step of 5 is the length of the match.
  for (size_t at = 0; (at = text.find("From ", at)) != std::string::npos; at += 5)
    if (at == 0 || text[at - 1] == '\n') ++n;
  return n;
}

}  // namespace

// Each test gets a new home, and most start the application in it with launch once the files it
// should find are written. They type and click in the real widgets and then check the composer,
// the mailbox files and the recorded questions.
class ComposerWindowTest : public QObject {
  Q_OBJECT
  std::string _home;
  std::shared_ptr<ScriptedAlerts> _alerts;
  std::unique_ptr<DesktopApplication> _app;
  std::unique_ptr<MiraboxDefaultHandler> _handler;

  // Call this after the mailboxes and other files of the test are in place. The timers stay off,
  // so no periodic work runs between two checks.
  MainWindow* launch() {
    _app = std::make_unique<DesktopApplication>();
    _app->launch(/*startTimers=*/false);
    MainWindow* w = _app->mainWindow();
    w->activateWindow();
    return w;
  }
  // The list grows at its end, so the last composer is the one opened most recently; null when
  // none is open.
  ComposerWindow* newest() { return _app->composers().empty() ? nullptr : _app->composers().back(); }
  // Sends this test's mail to the sink: its port replaces the usual one and its certificate
  // becomes the CA file. Together with the MailHost that init sets, this has to be in the defaults
  // before a delivery starts.
  void useSink(const test::SmtpPeer& peer) {
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    d.setObject(tq::PlistValue(std::to_string(peer.plainPort())), "SMTPPort");
    d.setObject(tq::PlistValue(peer.certificateFile()), "SMTPCAFile");
  }

 private slots:
  // The fresh home has to come first, because the defaults set here belong to it. The scripted
  // alerts are installed after it and are the presenter that the application then meets.
  void init() {
    _home = test::freshDesktopHome(nullptr);
    _alerts = std::make_shared<ScriptedAlerts>();
    tq::ErrorHandler::mainHandler().setPresenter(_alerts);
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    d.setObject(tq::PlistValue("localhost"), "MailHost");
    d.setObject(tq::PlistValue("Me <me@example.org>"), "MailFrom");
    d.setObject(tq::PlistValue("300"), "TimeoutRetries");
    // The shared address book may still hold the aliases of the test before, read from a home that
    // is no longer in use.
    TQAddressBook::resetDefaultBook();
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
  }
  void cleanup() {
    // A test that stopped at a failed check may leave answers behind. Without them a question
    // asked during the clean-up gets the default.
    _alerts->answers.clear();
    // Edits are thrown away before the application goes, so that unsaved text does not matter
    // while its windows are taken down. There is no application if the test ended before launch.
    if (_app)
      for (ComposerWindow* c : _app->composers()) c->composer()->discardChanges();
    _app.reset();
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
  }

  // Opens a new message, a reply and a forward through the main window's actions and compares what
  // each composer starts with, then checks that Reply All does nothing without a selection.
  void theMenuOpensComposersAndTheTitleFollowsTheSubject() {
    test::writeMailbox(_home, "Active", {"Lunch", "Plans"});
    MainWindow* w = launch();
    QVERIFY(action(w, "compose:")->isEnabled());
    action(w, "compose:")->trigger();
    ComposerWindow* c = newest();
    QVERIFY(c);
    // windowTitle returns the text as it was set, with Qt's [*] placeholder still in it; Qt shows
    // a mark there when the window is modified.
    QCOMPARE(c->windowTitle(), QStringLiteral("New Message[*]"));
    QVERIFY(!c->isWindowModified());
    QTest::keyClicks(c->subjectField(), "Hello");
    QCOMPARE(c->windowTitle(), QStringLiteral("New Message - Hello[*]"));
    QVERIFY(c->isWindowModified());
    QCOMPARE(c->composer()->subject(), std::string("Hello"));
    QCOMPARE(c->mailTypeBox()->currentData().toString(), QStringLiteral("MIME"));
    QVERIFY(!c->readReceiptBox()->isChecked());

    // A reply quotes the selected message and is addressed to its sender.
    w->selectRows({1});
    // Rows count from 0, so row 1 is the second message, Plans, which came from Sender 1.
    action(w, "replyMessage:")->trigger();
    ComposerWindow* r = newest();
    QVERIFY(r != c);
    QCOMPARE(r->toField()->text(), QStringLiteral("Sender 1 <sender1@example.org>"));
    QCOMPARE(r->subjectField()->text(), QStringLiteral("Re: Plans"));
    QVERIFY(r->textEdit()->toPlainText().contains(QStringLiteral("> Body of Plans")));
    QCOMPARE(r->windowTitle(), QStringLiteral("New Message - Re: Plans[*]"));
    // The cursor waits above the quotation, where the answer is to be typed.
    QCOMPARE(r->textEdit()->textCursor().position(), 0);

    action(w, "forwardMessage:")->trigger();
    ComposerWindow* f = newest();
    // The two empty lines leave room for a note above the forwarded text. Unlike a reply, the
    // subject gets no prefix and the address stays empty.
    QVERIFY(f->textEdit()->toPlainText().startsWith(QStringLiteral("\n\nBegin forwarded message:\n\n")));
    QCOMPARE(f->subjectField()->text(), QStringLiteral("Plans"));
    QCOMPARE(f->toField()->text(), QString());

    // Nothing selected: no reply.
    size_t before = _app->composers().size();
    w->selectRows({});
    action(w, "replyAllMessage:")->trigger();
    // The number of composers is compared, since newest would still return the one opened by the
    // forward.
    QCOMPARE(_app->composers().size(), before);
  }

  // Sets up one alias in the file and one person mailed before, types the start of both names, and
  // checks the offered list and what choosing an entry does to the field.
  void addressFieldsCompleteFromAliasesAndPeopleMailed() {
    std::string aliases = TQAddressBook::defaultPersonalAliasesPath();
    // The home is new, so the folder for the alias file has to be made before the file can be
    // written.
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(aliases));
    QVERIFY(TQAddressBook::writeAliasesToFile({{"friends", {"ann@example.org"}}}, aliases));
    // Reset after the file is written, so that the book used from here on is read from it.
    TQAddressBook::resetDefaultBook();
    Composer::rememberRecipients({"Frida <frida@example.org>"});
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    auto* c = _app->openComposer(Composer::create(nullptr));
    c->activateWindow();
    c->toField()->setFocus();
    QTest::keyClicks(c->toField(), "bob@example.org, fr");
    QCompleter* completer = c->completerOf(c->toField());
    QVERIFY(completer);
    // Just the part after the last comma is completed: "fr" matches the alias friends and the
    // remembered Frida, and bob is no longer considered. The alias comes first.
    QCOMPARE(static_cast<QStringListModel*>(completer->model())->stringList(),
             QStringList({"friends", "Frida <frida@example.org>"}));
    emit completer->activated(QStringLiteral("Frida <frida@example.org>"));
    QCOMPARE(c->toField()->text(), QStringLiteral("bob@example.org, Frida <frida@example.org>"));
    QCOMPARE(c->composer()->to(), std::string("bob@example.org, Frida <frida@example.org>"));
  }

  // Sends the events of a drag with two files to the text area, then removes one attachment with
  // the keyboard, and last tries to attach a file that does not exist.
  void filesDroppedOnTheTextAreAttachedInOrder() {
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    auto* c = _app->openComposer(Composer::create(nullptr));
    QVERIFY(!c->attachmentList()->isVisible());
    std::string a = _home + "/plan.pdf", b = _home + "/photo.png";
    QVERIFY(tq::FileManager::writeFileAtomically(a, "%PDF", 0600));
    QVERIFY(tq::FileManager::writeFileAtomically(b, "PNG", 0600));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))});
    // A scrolling text widget gets its drag and drop events on the viewport, so they have to be
    // sent there.
    QWidget* target = c->textEdit()->viewport();
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns when the event has been handled, so the event and its data can live on the
    // stack and the result can be read at once. A real drag drops only where the enter event was
    // accepted.
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCOMPARE(c->composer()->attachments().size(), size_t(2));
    QCOMPARE(c->attachmentList()->count(), 2);
    QVERIFY(c->attachmentList()->item(0)->text().startsWith(QStringLiteral("plan.pdf")));
    QVERIFY(c->attachmentList()->item(1)->text().startsWith(QStringLiteral("photo.png")));
    // isVisibleTo asks about the list within its window, so the answer does not depend on whether
    // the window itself is on screen.
    QVERIFY(c->attachmentList()->isVisibleTo(c));
    QVERIFY(c->textEdit()->toPlainText().isEmpty());  // no file names typed into the text
    // Delete in the list removes the selected one.
    c->attachmentList()->setCurrentRow(0);
    QTest::keyClick(c->attachmentList(), Qt::Key_Delete);
    QCOMPARE(c->composer()->attachments().size(), size_t(1));
    QVERIFY(c->attachmentList()->item(0)->text().startsWith(QStringLiteral("photo.png")));
    // A file that cannot be read is reported.
    c->attachFiles({QString::fromStdString(_home + "/gone.txt")});
    QCOMPARE(_alerts->alerts.size(), 1);
  }

  // Sends a message by clicking Send to a sink that is slow to answer, looks at the window during
  // the delivery, and then waits for it to close itself.
  void sendingLeavesTheWindowLiveAndClosesItWhenSent() {
    test::SmtpPeer::Options options;
    options.user.clear();
    // The delay keeps the delivery going while the three checks after the click run; with a sink
    // that answers at once they might come too late.
    options.stallData = 0.5;
    std::string why;
    auto peer = test::SmtpPeer::start(options, &why);
    // MIRABOX_PEER_MISSING ends a test with GoogleTest's macros, which do not work for a QtTest
    // slot. The same choice between failing and skipping is made here with QFAIL and QSKIP.
    if (!peer && test::missingPeerFails()) QFAIL(("The SMTP sink cannot run here (CI=true): " + why).c_str());
    if (!peer) QSKIP(("The SMTP sink cannot run here: " + why).c_str());
    useSink(*peer);
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    // A QPointer turns null when the window is deleted, so the test can wait for that without
    // holding a dangling pointer.
    QPointer<ComposerWindow> c = _app->openComposer(Composer::create(nullptr));
    QTest::keyClicks(c->toField(), "friend@example.org");
    QTest::keyClicks(c->subjectField(), "Sent from the window");
    QTest::keyClicks(c->textEdit(), "Hello there.");
    QTest::mouseClick(c->sendButton(), Qt::LeftButton);
    // The window is live while the server takes its time.
    QVERIFY(c->composer()->isDelivering());
    QVERIFY(!c->sendButton()->isEnabled());
    // close returns false when the window refuses, and it must stay until the delivery has ended
    // one way or the other.
    QVERIFY(!c->close());  // not while the server has not answered
    QTRY_VERIFY_WITH_TIMEOUT(!c, 30000);
    auto got = peer->received();
    QCOMPARE(got.size(), size_t(1));
    QVERIFY(got[0].message.find("Subject: Sent from the window") != std::string::npos);
    QVERIFY(got[0].message.find("Hello there.") != std::string::npos);
    // The sent message is also filed locally, and exactly once.
    QCOMPARE(messagesIn(_home, "Outgoing"), size_t(1));
    QVERIFY(_alerts->alerts.isEmpty());
  }

  // The sink turns the message down after the text was sent. The user must lose nothing: the
  // window stays open and editable, and a copy goes to the drafts.
  void aRefusedDeliveryKeepsTheWindowItsTextAndADraft() {
    test::SmtpPeer::Options options;
    options.user.clear();
    // An SMTP reply beginning with 4 is a temporary failure. The number has to reach the status
    // line, so the user can see what the server said.
    options.refuseData = "451";
    std::string why;
    auto peer = test::SmtpPeer::start(options, &why);
    if (!peer && test::missingPeerFails()) QFAIL(("The SMTP sink cannot run here (CI=true): " + why).c_str());
    if (!peer) QSKIP(("The SMTP sink cannot run here: " + why).c_str());
    useSink(*peer);
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    QPointer<ComposerWindow> c = _app->openComposer(Composer::create(nullptr));
    QTest::keyClicks(c->toField(), "friend@example.org");
    QTest::keyClicks(c->textEdit(), "Do not lose me.");
    c->deliver();
    // The reply is handled while the event loop runs, which this wait does for up to 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!c->composer()->isDelivering(), 30000);
    QVERIFY(c);
    QVERIFY(c->isVisible());
    QCOMPARE(c->textEdit()->toPlainText(), QStringLiteral("Do not lose me."));
    QVERIFY(c->isWindowModified());
    QVERIFY(c->sendButton()->isEnabled());
    QCOMPARE(_alerts->alerts.size(), 1);
    QVERIFY(_alerts->alerts[0].startsWith(QStringLiteral("Deliver: Unable to deliver message: ")));
    QVERIFY(c->findChild<QLabel*>("ComposerStatus")->text().contains(QStringLiteral("451")));
    QCOMPARE(messagesIn(_home, "Drafts"), size_t(1));
    // Nothing was accepted by the server, so nothing may be filed as sent.
    QCOMPARE(messagesIn(_home, "Outgoing"), size_t(0));
  }

  // Closes an untouched window, which asks nothing, and then an edited one twice, first with
  // Cancel and then with Save.
  void closingAnEditedWindowAsks() {
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    QPointer<ComposerWindow> plain = _app->openComposer(Composer::create(nullptr));
    QVERIFY(plain->close());  // not edited: nothing asked
    QVERIFY(_alerts->questions.isEmpty());
    QPointer<ComposerWindow> c = _app->openComposer(Composer::create(nullptr));
    QTest::keyClicks(c->subjectField(), "Thoughts");
    _alerts->answers = {-1};  // Cancel
    QVERIFY(!c->close());
    // The whole list is compared, so this also shows that the question was asked just once and
    // names the subject.
    QCOMPARE(_alerts->questions, QStringList({"Close: Save draft entitled \"Thoughts\"?"}));
    _alerts->answers = {1};  // Save
    QVERIFY(c->close());
    QCOMPARE(messagesIn(_home, "Drafts"), size_t(1));
  }

  // Goes through the three ways out of the quit question with one unsaved composer. An answer that
  // cancels, at either question, must leave the application running and the window open.
  void quittingWithAnUnsavedComposerWhoseCloseIsCancelledIsRefused() {
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    QPointer<ComposerWindow> c = _app->openComposer(Composer::create(nullptr));
    QTest::keyClicks(c->textEdit(), "unsaved words");
    // The answers are used up in order: 1 goes to the question about quitting, and -1 to the
    // composer that is then asked to close.
    _alerts->answers = {1, -1};  // "Review Unsaved", then the composer's "Cancel"
    QVERIFY(!_app->quit());
    QVERIFY(!_app->quitting());
    // Without a subject the composer asks about an untitled draft, unlike the question that quotes
    // the title.
    QCOMPARE(_alerts->questions, QStringList({"Quit: You have unsaved messages.", "Close: Save untitled draft?"}));
    QVERIFY(c && c->isVisible());
    // "Cancel" at the first question refuses too; "Quit Anyway" quits and
    // leaves nothing to recover.
    _alerts->answers = {-1};
    QVERIFY(!_app->quit());
    // Read before quitting, since the composer may be gone afterwards. The file must exist first,
    // or its absence later would show nothing.
    std::string copy = c->composer()->recoveryPath();
    QVERIFY(tq::FileManager::fileExists(copy));
    _alerts->answers = {0};
    QVERIFY(_app->quit());
    // A copy left here would be offered for recovery at the next launch, although the user chose
    // to give the text up.
    QVERIFY(!tq::FileManager::fileExists(copy));
  }

  // When the session ends there is nobody to answer a question, so the edited message has to go to
  // the drafts without one.
  void theSessionsEndSavesEveryComposer() {
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    QPointer<ComposerWindow> c = _app->openComposer(Composer::create(nullptr));
    QTest::keyClicks(c->subjectField(), "Power cut");
    QVERIFY(_app->controller().powerOffAndSave());
    QVERIFY(_alerts->questions.isEmpty());  // forced: saved without asking
    QCOMPARE(messagesIn(_home, "Drafts"), size_t(1));
    // The window is deleted a little later, from the event loop, so the test waits for it.
    QTRY_VERIFY(!c);
  }

  // A child process writes a recovery copy and is killed. The application started afterwards in
  // the same home has to find the copy, offer it, and open it as an edited message.
  void aMessageBeingWrittenWhenTheProgramWasKilledIsOfferedAgain() {
    test::writeMailbox(_home, "Active", {"a"});
    // A program that typed and was killed: its copy stays behind.
    pid_t child = fork();
    QVERIFY(child >= 0);
    // The child is forked before the application is launched, so it has none of its windows. It
    // shares the home through the environment, which is where the parent looks for the copy.
    if (child == 0) {
      auto composer = Composer::create(nullptr);
      composer->setSubject("Half done");
      composer->setText("Where was I");
      composer->writeRecoveryCopy();
      // SIGKILL cannot be caught, so no destructor or exit handler gets to remove the copy. The
      // _exit is reached only if the signal did not end the child, and then WIFSIGNALED is false
      // and the test fails.
      raise(SIGKILL);
      _exit(1);
    }
    int status = 0;
    // The child must have ended before its copy is counted; otherwise the file might not be
    // written yet.
    waitpid(child, &status, 0);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(Composer::recoverableCopies().size(), size_t(1));
    // Set before launch, because the question is asked while the application starts.
    _alerts->answers = {1};  // Open
    launch();
    QCOMPARE(_alerts->questions.size(), 1);
    QVERIFY(_alerts->questions[0].startsWith(QStringLiteral("Recover Message: ")));
    QVERIFY(_alerts->questions[0].contains(QStringLiteral("\"Half done\"")));
    ComposerWindow* c = newest();
    QVERIFY(c);
    QCOMPARE(c->textEdit()->toPlainText(), QStringLiteral("Where was I"));
    QCOMPARE(c->subjectField()->text(), QStringLiteral("Half done"));
    // The recovered text is in no mailbox yet, so the window has to count as edited and ask before
    // it closes.
    QVERIFY(c->isWindowModified());
    QVERIFY(Composer::recoverableCopies().empty());
  }

  // Checks that the address buttons work when there is a composer to fill, and that an address
  // added in the book ends up in the alias file.
  void theAddressBookSendsAddressesToTheComposerInFront() {
    std::string aliases = TQAddressBook::defaultPersonalAliasesPath();
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(aliases));
    QVERIFY(TQAddressBook::writeAliasesToFile({{"Private Users", {"zed@example.org"}}}, aliases));
    TQAddressBook::resetDefaultBook();
    test::writeMailbox(_home, "Active", {"a"});
    MainWindow* w = launch();
    action(w, "displayAddressBook:")->trigger();
    AddressBookWindow* book = nullptr;
    // The test has no pointer to the window that the action opens, so it looks among the top-level
    // windows by object name. The cast is not checked at run time and relies on that name
    // belonging to an AddressBookWindow.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == QLatin1String("AddressBookWindow")) book = static_cast<AddressBookWindow*>(top);
    QVERIFY(book && book->isVisible());
    book->selectPath({"Personal Addresses", "zed@example.org"});
    QVERIFY(!book->button("ToButton")->isEnabled());  // no composer to take it
    QCOMPARE(book->field()->text(), QStringLiteral("zed@example.org"));
    ComposerWindow* c = _app->openComposer(Composer::create(nullptr));
    book->display();
    book->selectPath({"Personal Addresses", "zed@example.org"});
    // The same selection as before, but now a composer is open, and that is what enables the
    // button.
    QVERIFY(book->button("ToButton")->isEnabled());
    QTest::mouseClick(book->button("ToButton"), Qt::LeftButton);
    QTest::mouseClick(book->button("CcButton"), Qt::LeftButton);
    QCOMPARE(c->toField()->text(), QStringLiteral("zed@example.org"));
    QCOMPARE(c->ccField()->text(), QStringLiteral("zed@example.org"));
    // A new single address goes to the alias file at once.
    book->selectPath({"Personal Addresses"});
    book->field()->setText("new@example.org");
    QVERIFY(book->button("AddButton")->isEnabled());
    QTest::mouseClick(book->button("AddButton"), Qt::LeftButton);
    std::string text;
    QVERIFY(tq::FileManager::readFile(aliases, text));
    // The new address joins the existing Private Users line after a comma, so the file still has
    // one line and zed is kept.
    QCOMPARE(QString::fromStdString(text), QStringLiteral("Private Users:zed@example.org,new@example.org\n"));
    book->close();
  }

  // Loads one misspelled word in normal text and one in a quotation, checks which is underlined,
  // and replaces the first with a suggestion.
  void unknownWordsAreUnderlinedAndSuggestionsReplaceThem() {
    if (!SpellChecker::shared().isAvailable()) QSKIP("no spelling dictionary here");
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    ComposerWindow* c = _app->openComposer(Composer::create(nullptr));
    c->textEdit()->setPlainText("Helo world\n> quoted helo");
    // The underlines are read from the block's layout, where a highlighter puts its formats; they
    // are not part of the document's own text. Start and length count within the block, so 0 and 4
    // give Helo in the first line.
    auto underlined = [&](int blockNumber) {
      QStringList words;
      QTextBlock block = c->textEdit()->document()->findBlockByNumber(blockNumber);
      for (const auto& f : block.layout()->formats())
        if (f.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
          words << block.text().mid(f.start, f.length);
      return words;
    };
    QCOMPARE(underlined(0), QStringList({"Helo"}));
    QCOMPARE(underlined(1), QStringList());  // quotations are not checked
    // Positions count from the start of the text: 2 lies in Helo, which takes 0 to 3, and 7 lies
    // in world, which is spelled correctly and gets no suggestions.
    QVERIFY(c->spellingSuggestionsAt(2).contains(QStringLiteral("Hello")));
    QVERIFY(c->spellingSuggestionsAt(7).isEmpty());
    QVERIFY(c->replaceMisspelledWordAt(2, QStringLiteral("Hello")));
    QVERIFY(c->textEdit()->toPlainText().startsWith(QStringLiteral("Hello world")));
    QCOMPARE(underlined(0), QStringList());
    // The composer's text follows the replacement, and the quoted helo is left as it was.
    QCOMPARE(c->composer()->text(), std::string("Hello world\n> quoted helo"));
  }

  // Runs the service on a bus of its own and sends it requests, first from a second connection and
  // then from real second starts of the program. Each request has to open one more composer with
  // its fields filled in, and none may deliver anything.
  void requestsOnTheBusOnlyOpenComposers() {
    // A private session bus for this test.
    QProcess daemon;
    // With --nofork the daemon stays the process that QProcess started, so killing that ends it.
    // Its address is printed to standard output, where the loop below reads it.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(10000)) QSKIP("dbus-daemon cannot run here");
    QString address;
    // Waits in steps of up to 100 ms, at most 100 times, so about 10 seconds in all before the
    // check fails.
    for (int i = 0; i < 100 && address.isEmpty(); ++i) {
      daemon.waitForReadyRead(100);
      address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    QVERIFY(!address.isEmpty());
    // The destructor runs on every way out, also when a check returns early. It is declared after
    // the daemon and so is destroyed first: the connections are closed, and then the daemon is
    // killed and waited for.
    struct Stop {
      QProcess& p;
      ~Stop() {
        QDBusConnection::disconnectFromBus("mirabox-test-server");
        QDBusConnection::disconnectFromBus("mirabox-test-client");
        p.kill();
        p.waitForFinished(5000);
      }
    } stop{daemon};
    // Server and client have connections with different names, so a call between them goes over
    // the bus although both are in this process.
    QDBusConnection server = QDBusConnection::connectToBus(address, "mirabox-test-server");
    QVERIFY(server.isConnected());
    test::writeMailbox(_home, "Active", {"a"});
    launch();
    MailClientService service(*_app);
    QVERIFY(service.registerOn(server));

    // Another program asks for a message.
    QDBusConnection client = QDBusConnection::connectToBus(address, "mirabox-test-client");
    QDBusInterface mail(kMailClientService, kMailClientPath, kMailClientInterface, client);
    QVERIFY(mail.isValid());
    // The service answers on this same thread, so a blocking call would wait for a reply that
    // could not be made. QTRY_COMPARE runs the event loop until the composer appears.
    mail.asyncCall("composeMessageWithCopies", QStringLiteral("ann@example.org"), QStringLiteral("From a program"),
                   QStringLiteral("cc@example.org"), QStringLiteral("bcc@example.org"), QStringLiteral("The text"));
    QTRY_COMPARE(_app->composers().size(), size_t(1));
    ComposerWindow* c = newest();
    QCOMPARE(c->toField()->text(), QStringLiteral("ann@example.org"));
    QCOMPARE(c->ccField()->text(), QStringLiteral("cc@example.org"));
    QCOMPARE(c->bccField()->text(), QStringLiteral("bcc@example.org"));
    QCOMPARE(c->subjectField()->text(), QStringLiteral("From a program"));
    QCOMPARE(c->textEdit()->toPlainText(), QStringLiteral("The text"));
    QCOMPARE(c->composer()->deliveryState(), Composer::DeliveryState::Idle);

    // A second start of the program with a link hands it over and ends;
    // files it names are attached where the user sees them.
    std::string file = _home + "/agenda.txt";
    QVERIFY(tq::FileManager::writeFileAtomically(file, "agenda", 0600));
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The second program has to reach this test's bus and not the one of the desktop session, or
    // it would not find the service registered here.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(_home));
    // A leak report at the end would change the exit code, which is compared with 0 and 2.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    second.setProcessEnvironment(env);
    // %20 is a space and %0D%0A a line break of two characters, which shows as a single \n in the
    // text widget.
    second.start(MIRABOX_DESKTOP, {"mailto:bob@example.org?subject=From%20a%20link&body=Hi%0D%0Athere"});
    QVERIFY(second.waitForStarted(10000));
    // waitForFinished would block this thread, and the second program needs an answer from the
    // service on it. QTRY_VERIFY keeps the event loop running meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(_app->composers().size(), size_t(2));
    c = newest();
    QCOMPARE(c->toField()->text(), QStringLiteral("bob@example.org"));
    QCOMPARE(c->subjectField()->text(), QStringLiteral("From a link"));
    QCOMPARE(c->textEdit()->toPlainText(), QStringLiteral("Hi\nthere"));
    // The same QProcess can be started again once it is not running, and it keeps the environment
    // set above.
    second.start(MIRABOX_DESKTOP, {"--compose", "--to", "carl@example.org", "--attach", QString::fromStdString(file)});
    QVERIFY(second.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(_app->composers().size(), size_t(3));
    c = newest();
    QCOMPARE(c->toField()->text(), QStringLiteral("carl@example.org"));
    QCOMPARE(c->attachmentList()->count(), 1);
    QVERIFY(c->attachmentList()->item(0)->text().startsWith(QStringLiteral("agenda.txt")));
    // Nothing went anywhere.
    for (ComposerWindow* w : _app->composers()) QCOMPARE(w->composer()->deliveryState(), Composer::DeliveryState::Idle);
    QCOMPARE(messagesIn(_home, "Outgoing"), size_t(0));
    // A broken link is refused by the second start itself.
    second.start(MIRABOX_DESKTOP, {"mailto:a%zz"});
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 2);
  }
};

static mirabox::test::UiTestRegistry::Add<ComposerWindowTest> registered;
#include "ComposerWindowTest.moc"
