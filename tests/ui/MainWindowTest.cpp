// The main window on the offscreen platform, in a throw-away home: the
// sidebar (Active first, unread counts), the list of Active, showing a
// message (read, title count), the menu actions with their shortcuts routed
// to the window in front, delete and undo, sorting from the column titles,
// "Open in New Window", dragging onto a mailbox, and the list's laziness.
#include <QAction>
#include <QApplication>
#include <QColumnView>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include "app/MailboxBrowser.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQGauge.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
#include "retrieval/MailFetcher.h"
#include "store/BerkleyMailbox.h"
#include "ui/DesktopApplication.h"
#include "ui/MailboxTreeModel.h"
#include "ui/MainWindow.h"
#include "ui/MessageListModel.h"
#include "ui/MessageView.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

// QVERIFY returns from the enclosing function when the write fails, so this only works directly in
// a test method that returns void.
#define ASSERT_WRITE(path, text) QVERIFY(tq::FileManager::writeFileAtomically(path, text, 0600))

namespace {
// Flattens the tree depth first into one line per row: the name from column 0, then the count from
// column 1 unless it is empty. Each level of recursion adds two spaces, so Plans with two unread
// messages under Projects comes out as "Projects" followed by "  Plans 2".
QStringList sidebar(QAbstractItemModel* m, const QModelIndex& parent = {}) {
  QStringList out;
  for (int r = 0; r < m->rowCount(parent); ++r) {
    QModelIndex name = m->index(r, 0, parent), count = m->index(r, 1, parent);
    QString line = name.data().toString();
    if (!count.data().toString().isEmpty()) line += " " + count.data().toString();
    out << line;
    for (const QString& child : sidebar(m, name)) out << "  " + child;
  }
  return out;
}

// Reads the model in row order, so the result reflects both the current sorting and the hiding of
// deleted messages.
QStringList subjects(MainWindow* w) {
  QStringList out;
  auto* m = w->listModel();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, MessageListModel::kSubject).data().toString();
  return out;
}

// Finds an action by the selector stored in its data, not by its visible text. The match is exact,
// including the trailing colon, and the tests dereference the result directly.
QAction* action(QWidget* w, const char* selector) {
  for (QAction* a : w->actions())
    if (a->data().toString() == QLatin1String(selector)) return a;
  return nullptr;
}
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
  std::string _home;
  // Set anew by init() and shared with the error handler: a test sets the answer to the next
  // question here and reads back what was asked.
  std::shared_ptr<test::RecordingAlerts> _alerts;
  // Empty until launch(), so that a test can put its mailboxes on disk before the application
  // starts.
  std::unique_ptr<DesktopApplication> _app;
  std::unique_ptr<MiraboxDefaultHandler> _handler;

  // The window belongs to _app, so the returned pointer ends with it. The assignment builds a new
  // application before it destroys an old one; a test that launches twice therefore resets _app
  // first.
  MainWindow* launch() {
    _app = std::make_unique<DesktopApplication>();
    _app->launch(/*startTimers=*/false);
    MainWindow* w = _app->mainWindow();
    w->activateWindow();
    return w;
  }

 private slots:
  // Qt Test calls this before each test method. The home comes first because the handler and the
  // later launch work with the defaults and paths it installs.
  void init() {
    _home = test::freshDesktopHome(&_alerts);
    // The defaults handler as the program sets it up (the sorting setting is stored through it).
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
  }
  // Runs after each test method, also a failed one. The application goes first, while the defaults
  // handler still exists, in the reverse order of their creation. The wizard's presenter and the
  // viewer factory are process-wide and would otherwise carry over into the next test.
  void cleanup() {
    _app.reset();
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
  }

  // The last argument of writeMailbox is how many messages, from the first on, are already read: 3
  // - 1 leaves "Active 2", while Archive with its single read message shows no count. Projects is
  // a plain folder on disk without an mbox of its own.
  void showsActiveFirstWithUnreadCountsAndTheTitleCount() {
    test::writeMailbox(_home, "Active", {"one", "two", "three"}, 1);
    test::writeMailbox(_home, "Archive", {"old"}, 1);
    test::writeMailbox(_home, "Projects/Plans", {"p1", "p2"});
    MainWindow* w = launch();
    // Active counts at once; the others once a worker has read them.
    QCOMPARE(sidebar(w->mailboxTree()->model()).first(), QStringLiteral("Active 2"));
    // QTRY_COMPARE keeps the event loop running while it polls, which lets the workers' counts
    // arrive; a plain QCOMPARE would look too early.
    QTRY_COMPARE(sidebar(w->mailboxTree()->model()), QStringList({"Active 2", "Archive", "Projects", "  Plans 2"}));
    QCOMPARE(subjects(w), QStringList({"one", "two", "three"}));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Active (2 unread)")));
    // Only the first eleven characters are compared, exactly the length of "3 messages "; what
    // follows in the label is left open.
    QCOMPARE(w->totalsLabel()->text().left(11), QStringLiteral("3 messages "));

    // Showing a message reads it: the pane, the title and the sidebar follow.
    w->selectRows({1});
    QVERIFY(w->messageView()->toPlainText().contains(QStringLiteral("Body of two")));
    // Row 1 is "two", one of the two unread messages, so 2 becomes 1. The title must have changed
    // by the time selectRows returns, whereas the sidebar is given time to follow.
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Active (1 unread)")));
    QTRY_COMPARE(sidebar(w->mailboxTree()->model()).first(), QStringLiteral("Active 1"));
  }

  // Checks the shortcuts as data, then triggers the actions themselves, so the delete and undo
  // steps don't depend on how the platform delivers shortcut keys.
  void menuShortcutsGoToTheWindowInFront() {
    test::writeMailbox(_home, "Active", {"a", "b", "c"});
    MainWindow* w = launch();
    QCOMPARE(action(w, "deleteSelectedMessages:")->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(action(w, "undeleteSelectedMessages:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QCOMPARE(action(w, "retrieveMail:")->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(action(w, "terminate:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(action(w, "replyMessage:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(action(w, "replyAllMessage:")->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    QCOMPARE(action(w, "findMessages:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    QCOMPARE(action(w, "compose:")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));

    w->selectRows({1});
    action(w, "deleteSelectedMessages:")->trigger();
    // Deleting only marks "b" and hides its row, which is why the undo below can bring it back in
    // its old place between "a" and "c".
    QCOMPARE(subjects(w), QStringList({"a", "c"}));
    // The row after the deleted one is selected and shown.
    QVERIFY(w->messageView()->toPlainText().contains(QStringLiteral("Body of c")));
    QVERIFY(w->totalsLabel()->text().contains(QStringLiteral(" - 1 deleted (")));
    action(w, "undeleteSelectedMessages:")->trigger();
    QCOMPARE(subjects(w), QStringList({"a", "b", "c"}));

    // Backspace in the list deletes too; Space pages the message.
    w->selectRows({0});
    // The key goes to the list widget, not to the window. Row 0 is "a" again because the undo
    // restored all three messages.
    QTest::keyClick(w->messageList(), Qt::Key_Backspace);
    QCOMPARE(subjects(w), QStringList({"b", "c"}));
  }

  void columnTitlesSortThroughTheSetting() {
    test::writeMailbox(_home, "Active", {"banana", "Apple", "cherry"});
    MainWindow* w = launch();
    // Emits the header's signal directly, so no column position or mouse event is involved.
    w->messageList()->horizontalHeader()->sectionClicked(MessageListModel::kSubject);
    QCOMPARE(subjects(w), QStringList({"Apple", "banana", "cherry"}));
    // The click has to end up in the defaults, not just in the view. stringForKey gives an
    // optional value, and the dereference relies on the key having been set by the click.
    QCOMPARE(QString::fromStdString(*tq::TQUserDefaults::standardUserDefaults().stringForKey("MessageSortingMethod")),
             QStringLiteral("Subject"));
    w->messageList()->horizontalHeader()->sectionClicked(MessageListModel::kNumber);
    // Sorting by number brings back the order in which the messages stand in the mbox file.
    QCOMPARE(subjects(w), QStringList({"banana", "Apple", "cherry"}));
  }

  void openInNewWindowGivesTheMailboxAWindowOfItsOwn() {
    test::writeMailbox(_home, "Active", {"a"});
    test::writeMailbox(_home, "Archive", {"x", "y"});
    MainWindow* w = launch();
    QModelIndex archive = static_cast<MailboxTreeModel*>(w->mailboxTree()->model())->indexOfPath("Archive");
    QVERIFY(archive.isValid());
    // The action works on the sidebar's current mailbox, so Archive is made current before the
    // trigger; the first window need not show it.
    w->mailboxTree()->setCurrentIndex(archive);
    action(w, "openInNewWindow:")->trigger();
    // The new window is the last in the list, so back() is only meaningful once the size has
    // reached two.
    QTRY_COMPARE(_app->windows().size(), size_t(2));
    MainWindow* other = _app->windows().back();
    QVERIFY(!other->hasSidebar());
    QCOMPARE(subjects(other), QStringList({"x", "y"}));
    QVERIFY(other->windowTitle().startsWith(QStringLiteral("Archive (2 unread)")));
    // Its mailbox is locked while the window shows it, and let go when it closes.
    auto archiveBox = std::dynamic_pointer_cast<BerkleyMailbox>(other->mailbox());
    // archiveBox holds its own reference to the mailbox, so the lock can still be asked about
    // below, after the window that showed it is gone.
    QVERIFY(archiveBox && archiveBox->lock().hasLock());
    other->close();
    // The application drops the window after close() has returned, so the count is polled. From
    // here on "other" must not be used.
    QTRY_COMPARE(_app->windows().size(), size_t(1));
    QVERIFY(!archiveBox->lock().hasLock());
  }

  void clickingAMailboxShowsItAndDroppingMessagesMovesThem() {
    test::writeMailbox(_home, "Active", {"a", "b"});
    test::writeMailbox(_home, "Archive", {});
    MainWindow* w = launch();
    auto* tree = static_cast<MailboxTreeModel*>(w->mailboxTree()->model());
    w->selectRows({0});
    // mimeData() hands over a new object that the caller owns, hence the unique_ptr. The drop is
    // played by calling the model directly, without a real drag.
    std::unique_ptr<QMimeData> drag(w->listModel()->mimeData({w->listModel()->index(0, 0)}));
    QModelIndex archive = tree->indexOfPath("Archive");
    // Row and column -1 with a valid parent mean "on this item". With an invalid parent, as in the
    // next check, they mean the empty area, where there is no mailbox to take the messages.
    QVERIFY(tree->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, archive));
    QVERIFY(!tree->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    tree->dropMimeData(drag.get(), Qt::MoveAction, -1, -1, archive);
    QTRY_COMPARE(subjects(w), QStringList({"b"}));  // marked deleted here, so hidden
    // visualRect() is in viewport coordinates, so the click has to be sent to the viewport rather
    // than to the tree.
    QTest::mouseClick(w->mailboxTree()->viewport(), Qt::LeftButton, {}, w->mailboxTree()->visualRect(archive).center());
    QTRY_COMPARE(subjects(w), QStringList({"a"}));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Archive")));
    QVERIFY(_alerts->alerts.empty());
  }

  void getMailRunsTheFetchWhileTheWindowStaysLive() {
    test::writeMailbox(_home, "Active", {"old"}, 1);
    // The spool file is named after the login name, inside the directory that freshDesktopHome
    // stored as "MailDirectory".
    std::string spool = _home + "/spool/" + tq::ProcessInfo::loginName();
    ASSERT_WRITE(spool,
                 "From a@x Thu Dec 31 04:24:21 2026\nFrom: Ann <a@example.org>\nSubject: fresh one\n\nbody\n\n"
                 "From b@x Thu Dec 31 04:25:21 2026\nFrom: Bob <b@example.org>\nSubject: fresh two\n\nbody\n");
    MainWindow* w = launch();
    int ticks = 0;
    QTimer ticker;
    // The ticker advances only while the main event loop runs, so a count above zero shows that
    // the loop kept turning during the wait for the messages.
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(5);
    action(w, "retrieveMail:")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(subjects(w), QStringList({"old", "fresh one", "fresh two"}), 20000);
    QVERIFY(ticks > 0);
    // The count is of the two fetched messages only; "old" was there before. It was also written
    // as read, so the title below says 2 unread and not 3.
    QTRY_COMPARE(_app->lastNoticeCount(), size_t(2));
    QTRY_VERIFY(w->windowTitle().startsWith(QStringLiteral("Active (2 unread)")));
    QTRY_VERIFY(action(w, "retrieveMail:")->isEnabled());  // the fetch is over
    // Leaves no fetch running when cleanup() destroys the application and the next test installs
    // another home.
    MailFetcher::defaultFetcher().waitUntilIdle();
  }

  void theGaugeFollowsTheSharedGauge() {
    test::writeMailbox(_home, "Active", {"a"});
    MainWindow* w = launch();
    auto* gauge = w->findChild<QProgressBar*>();
    QVERIFY(gauge);
    tq::TQGauge::sharedGauge().setMaximumValue(200);
    tq::TQGauge::sharedGauge().setCurrentValue(50);
    // The progress bar catches up with the shared gauge on a later turn of the event loop, so both
    // values are polled.
    QTRY_COMPARE(gauge->maximum(), 200);
    QTRY_COMPARE(gauge->value(), 50);
    // The shared gauge outlives this test, so it is set back to zero and given another range
    // before the next one.
    tq::TQGauge::sharedGauge().setCurrentValue(0);
    tq::TQGauge::sharedGauge().setMaximumValue(1000);
  }

  void theColumnBrowserCreatesDeletesAndMovesMessages() {
    test::writeMailbox(_home, "Active", {"a", "b"});
    test::writeMailbox(_home, "Projects/A", {});
    MainWindow* w = launch();
    _app->showMailboxBrowser();
    QWidget* browser = nullptr;
    // The browser window is not handed out by showMailboxBrowser(), so it is picked from the
    // visible top-level windows by the start of its title.
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->isVisible() && t->windowTitle().startsWith(QStringLiteral("Mailboxes"))) browser = t;
    QVERIFY(browser);
    auto* columns = browser->findChild<QColumnView*>();
    auto* name = browser->findChild<QLineEdit*>();
    auto button = [&](const char* text) {
      for (auto* b : browser->findChildren<QPushButton*>())
        if (b->text() == QLatin1String(text)) return b;
      // The cast gives both return statements the same type, which the deduced return type of the
      // lambda requires.
      return static_cast<QPushButton*>(nullptr);
    };
    auto* tree = static_cast<MailboxTreeModel*>(columns->model());
    // Projects/A selected, the name typed: "New" beside it.
    QModelIndex a = tree->indexOfPath("Projects/A");
    QVERIFY(a.isValid());
    columns->setCurrentIndex(a);
    // setCurrentIndex() does not emit clicked(), so the signal is sent by hand to stand for the
    // user's click.
    emit columns->clicked(a);
    QVERIFY(!button("Create")->isEnabled());  // no name yet
    QTest::keyClicks(name, "New");
    QVERIFY(button("Create")->isEnabled());
    button("Create")->click();
    QVERIFY(QFile::exists(QString::fromStdString(_home + "/Mailboxes/Projects/New.mbox/mbox")));
    QVERIFY(name->text().isEmpty());

    // Moving the list's selected message into it.
    w->selectRows({0});
    // The index is looked up afresh, since the row for "New" did not exist before the button was
    // pressed.
    QModelIndex created = tree->indexOfPath("Projects/New");
    QVERIFY(created.isValid());
    emit columns->clicked(created);
    QVERIFY(button("Move Selected Messages Here")->isEnabled());
    button("Move Selected Messages Here")->click();
    QTRY_COMPARE(subjects(w), QStringList({"b"}));
    QCOMPARE(_app->browser().mailboxAtPath("Projects/New")->repository()->numberOfMessages(), size_t(1));

    // Deleting asks; "Cancel" keeps it, "Delete" removes it.
    emit columns->clicked(tree->indexOfPath("Projects/New"));
    // Answers are option numbers: 1 is "Cancel" and 0 is "Delete". Files on disk are checked after
    // each, so the effect is tested and not just the dialog.
    _alerts->answer = 1;
    button("Delete")->click();
    QCOMPARE(_alerts->questions.size(), size_t(1));
    QVERIFY(QFile::exists(QString::fromStdString(_home + "/Mailboxes/Projects/New.mbox/mbox")));
    _alerts->answer = 0;
    button("Delete")->click();
    QVERIFY(!QFile::exists(QString::fromStdString(_home + "/Mailboxes/Projects/New.mbox")));
    QVERIFY(!tree->indexOfPath("Projects/New").isValid());
    browser->close();
  }

  void theWindowsFrameAndSplitsAreRememberedThroughTheDefaults() {
    test::writeMailbox(_home, "Active", {"a"});
    MainWindow* w = launch();
    w->resize(777, 555);
    // Quitting is what must write the frame and the splits; both keys are checked before the
    // application is destroyed.
    QVERIFY(_app->quit());
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    QVERIFY(d.stringForKey("NSWindow Frame MainWindow"));
    QVERIFY(d.stringForKey("NSSplitView Frames MainWindow"));
    // Destroys the first window, so w is invalid until the next line assigns it again. The home
    // and its defaults stay, which lets the second launch find the stored size.
    _app.reset();
    w = launch();
    QCOMPARE(w->size(), QSize(777, 555));
  }

  void theListAsksOnlyForTheRowsItShows() {
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back("message " + std::to_string(i));
    test::writeMailbox(_home, "Active", many);
    MainWindow* w = launch();
    w->resize(900, 600);
    w->show();
    // Gives the show and layout events a turn; the repaint after it then draws at once, so the
    // rows have really been asked for before the count is read.
    QTest::qWait(50);
    w->messageList()->viewport()->repaint();
    QCOMPARE(w->listModel()->rowCount(), 3000);
    // A few dozen rows are visible; each is asked for a handful of roles.
    QVERIFY2(w->listModel()->headersAsked() < 3000,
             qPrintable(QString::number(static_cast<qulonglong>(w->listModel()->headersAsked()))));
  }
};

// Runs before main() and adds a factory to the registry; the test object itself is only made when
// its turn comes.
static mirabox::test::UiTestRegistry::Add<MainWindowTest> registered;
#include "MainWindowTest.moc"
