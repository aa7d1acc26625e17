// The find panel and the found-messages window on the offscreen platform:
// a search of the mailbox in front and of a 20-mailbox tree (results
// window with each message's mailbox), a search stopped halfway while the
// panel stays live, the quick filter above the message list, and the text
// find in the shown message with the shared find text.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTextCursor>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <thread>

#include "app/MessageFinder.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "store/BerkleyMailbox.h"
#include "ui/DesktopApplication.h"
#include "ui/FindPanel.h"
#include "ui/FoundMessagesWindow.h"
#include "ui/MainWindow.h"
#include "ui/MessageListModel.h"
#include "ui/MessageView.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

namespace {

// Holds the search until it is told to stop (at most 20 s).
class GateRepository : public MessageRepository {
 public:
  // Set by the thread that searches and polled by the test's thread, hence atomic.
  std::atomic<bool> entered{false};
  size_t numberOfMessages() override { return 0; }
  std::string title() override { return "gate"; }
  bool shouldDeleteAfterRetrieve() override { return false; }
  bool update() override { return false; }
  IndexList indicesOfMessagesMatching(const MessageQuery&, const SearchProgress& progress, bool* cancelled) override {
    entered = true;
    // The bound makes a stop that never arrives end as a failed test instead of a hang.
    for (int i = 0; i < 20000; ++i) {
      // Reports 1 of 2 over and over. A false return is the request to stop; it is passed on
      // through *cancelled, with no matches from this source.
      if (!progress(1, 2)) {
        *cancelled = true;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }
};

// The texts of one column from top to bottom, so a comparison with a list checks the order of the
// rows as well as their content.
QStringList column(MainWindow* w, int c) {
  QStringList out;
  auto* m = w->listModel();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, c).data().toString();
  return out;
}

// Takes the last found-messages window of the list, which relies on windows() keeping the order of
// opening. Null if there is none, so callers can poll it.
FoundMessagesWindow* newestFoundWindow(DesktopApplication& app) {
  FoundMessagesWindow* found = nullptr;
  for (MainWindow* w : app.windows())
    if (auto* f = dynamic_cast<FoundMessagesWindow*>(w)) found = f;
  return found;
}

}  // namespace

class FindPanelTest : public QObject {
  Q_OBJECT
  std::string _home;
  std::shared_ptr<test::RecordingAlerts> _alerts;
  std::unique_ptr<DesktopApplication> _app;
  std::unique_ptr<MiraboxDefaultHandler> _handler;

  // The mailbox files must be written before this call. The program stays in _app until cleanup(),
  // and the returned window belongs to it.
  MainWindow* launch() {
    _app = std::make_unique<DesktopApplication>();
    _app->launch(/*startTimers=*/false);
    MainWindow* w = _app->mainWindow();
    w->show();
    w->activateWindow();
    return w;
  }
  // Active and 19 more (Box01..Box12, Folder/Sub13..Sub19); the second
  // message of every fifth mailbox mentions kiwi in its body.
  void writeTree() {
    // Number 0 is "Active", 5 is "Box05" and 15 is "Folder/Sub15". The number is simply ignored by
    // the format without a placeholder.
    for (int n = 0; n < 20; ++n) {
      char name[32];
      snprintf(name, sizeof name, n == 0 ? "Active" : n < 13 ? "Box%02d" : "Folder/Sub%02d", n);
      std::string dir = _home + "/Mailboxes/" + name + ".mbox";
      QDir().mkpath(QString::fromStdString(dir));
      std::ofstream out(dir + "/mbox", std::ios::binary);
      // The word is in message index 1 of the mailboxes 0, 5, 10 and 15, which makes four matches
      // in the tree: Active, Box05, Box10 and Folder/Sub15. It occurs in no subject or sender.
      for (int m = 0; m < 3; ++m)
        out << "From s@example.org Mon Jan  1 10:00:00 2024\nFrom: Sender " << n << " <s" << n
            << "@example.org>\nSubject: message " << m << " of " << name << "\n\n"
            << (m == 1 && n % 5 == 0 ? "a kiwi and a pear\n" : "a pear\n") << "\n";
    }
  }

 private slots:
  void init() {
    _home = test::freshDesktopHome(&_alerts);
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
    // The find text is shared by the whole program, so a text left by an earlier test would
    // otherwise still be there.
    MessageFinder::setFindString("");
  }
  void cleanup() {
    // The program goes first, while the handler and the hooks it was launched with are still in
    // place.
    _app.reset();
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
  }

  void findsInTheMailboxInFrontAndInEveryMailbox() {
    writeTree();
    MainWindow* w = launch();
    // The mailbox may be opened after launch() has returned, so the viewer is tested for null and
    // polled until its three messages are there.
    QTRY_VERIFY(w->viewer() && w->viewer()->rowCount() == 3);
    w->perform("findMessages:");
    FindPanel* panel = _app->findPanel();
    QVERIFY(panel && panel->isVisible());
    QVERIFY(panel->ignoreCaseSwitch()->isChecked());  // "CaseSensitiveFind" YES ignores case
    // Capitals, while the mailboxes contain "kiwi": a match proves that case is ignored.
    panel->findField()->setText(QStringLiteral("KIWI"));
    panel->fieldChoice()->setCurrentIndex(panel->fieldChoice()->findText(QStringLiteral("Message text")));
    QTest::mouseClick(panel->findButton(), Qt::LeftButton);
    QTRY_COMPARE(panel->statusLine()->text(), QStringLiteral("1 found"));
    FoundMessagesWindow* found = nullptr;
    QTRY_VERIFY((found = newestFoundWindow(*_app)) != nullptr);
    QVERIFY(found->windowTitle().startsWith(QStringLiteral("Results from find of \"KIWI\"")));
    // The number column names the mailbox and counts messages from 1, so the match at index 1
    // reads "Active 2".
    QCOMPARE(column(found, MessageListModel::kNumber), QStringList({"Active 2"}));
    QCOMPARE(MessageFinder::findString(), std::string("KIWI"));  // the program's find text

    // Every mailbox of the tree, on the worker.
    panel->allMailboxesChoice()->setChecked(true);
    QTest::mouseClick(panel->findButton(), Qt::LeftButton);
    QTRY_COMPARE(panel->statusLine()->text(), QStringLiteral("4 found"));
    // The first results window is still open, so the helper returns the old one until the second
    // appears; a mere test for null would pass at once.
    QTRY_VERIFY(newestFoundWindow(*_app) != found);
    found = newestFoundWindow(*_app);
    QCOMPARE(column(found, MessageListModel::kNumber),
             QStringList({"Active 2", "Box05 2", "Box10 2", "Folder/Sub15 2"}));
    QCOMPARE(
        column(found, MessageListModel::kSubject),
        QStringList({"message 1 of Active", "message 1 of Box05", "message 1 of Box10", "message 1 of Folder/Sub15"}));
    // Reading a found message shows it; deleting marks it in its mailbox.
    found->selectRows({1});
    QVERIFY(found->messageView()->toPlainText().contains(QStringLiteral("a kiwi and a pear")));
    found->perform("deleteSelectedMessages:");
    // Message 2 of Box05 has index 1. The mark is read from the mailbox itself, which shows that
    // the deletion went beyond the results window.
    QVERIFY(_app->browser().mailboxAtPath("Box05")->repository()->headerAtIndex(1)->isDeleted());

    // Nothing found: the status says so and no window opens.
    size_t windows = _app->windows().size();
    panel->findField()->setText(QStringLiteral("papaya"));
    QTest::mouseClick(panel->findButton(), Qt::LeftButton);
    QTRY_COMPARE(panel->statusLine()->text(), QStringLiteral("Not found"));
    QCOMPARE(_app->windows().size(), windows);
  }

  void stopHalfwayKeepsThePanelLive() {
    writeTree();
    MainWindow* w = launch();
    // Held by the test as well as by the source list, so that the test can watch when the search
    // enters it.
    auto gate = std::make_shared<GateRepository>();
    MessageFinder::Results shown;
    // A panel of the test's own: the first callable supplies the mailboxes to search, here with
    // the gate among them, and the second keeps the results for the checks below. Both capture
    // locals by reference, which are declared earlier and so outlive the panel.
    FindPanel panel(
        nullptr,
        [&] {
          auto sources = MessageFinder::localMailboxes(_app->browser());
          // The gate gets index 8, behind Active and Box01 to Box07. Of these Active and Box05
          // hold the word, so exactly two matches exist when the search halts there.
          sources.insert(sources.begin() + 8, MessageFinder::Source{"gate", gate, nullptr});
          return sources;
        },
        [&](const MessageFinder::Results& r) { shown = r; });
    panel.display();
    panel.findField()->setText(QStringLiteral("kiwi"));
    panel.allMailboxesChoice()->setChecked(true);
    QTest::mouseClick(panel.findButton(), Qt::LeftButton);
    // From here on the search is known to be waiting in the gate, so the checks that follow do not
    // race with its end.
    QTRY_VERIFY(gate->entered.load());
    // Live meanwhile: the progress shows, Stop is there, the list still works.
    QVERIFY(panel.stopButton()->isEnabled());
    QVERIFY(!panel.findButton()->isEnabled());
    QTRY_VERIFY(panel.progressBar()->isVisible() && panel.progressBar()->value() > 300);
    // Selecting a message in the main window works only because the waiting search does not occupy
    // the thread of the user interface.
    w->selectRows({2});
    QVERIFY(w->messageView()->toPlainText().contains(QStringLiteral("a pear")));
    QTest::mouseClick(panel.stopButton(), Qt::LeftButton);
    // Stopping makes the gate's progress call return false. The two matches found before it are
    // kept and handed over, with the cancelled flag set.
    QTRY_COMPARE(panel.statusLine()->text(), QStringLiteral("Cancelled (2 found)"));
    QVERIFY(shown.cancelled);
    QCOMPARE(shown.count, size_t(2));
    QVERIFY(panel.findButton()->isEnabled());
    QVERIFY(!panel.progressBar()->isVisible());
  }

  void theQuickFilterNarrowsTheListAsYouType() {
    test::writeMailbox(_home, "Active", {"Invoice 42", "Lunch", "invoices for May", "Travel"});
    MainWindow* w = launch();
    QTRY_COMPARE(w->listModel()->rowCount(), 4);
    // "invo" fits "Invoice 42" and "invoices for May", so case does not matter. The rows are
    // compared without waiting: the filter must have taken effect when the key events return.
    QTest::keyClicks(w->filterField(), QStringLiteral("invo"));
    QCOMPARE(column(w, MessageListModel::kSubject), QStringList({"Invoice 42", "invoices for May"}));
    QVERIFY(w->totalsLabel()->text().startsWith(QStringLiteral("2 messages")));
    // Escape removes the filter, and all four rows are back.
    QTest::keyClick(w->filterField(), Qt::Key_Escape);
    QCOMPARE(w->listModel()->rowCount(), 4);
    // "Travel" is the fourth message, index 3, and the only one whose sender fits.
    w->filterField()->setText(QStringLiteral("sender 3"));  // the sender as the list shows it
    QCOMPARE(column(w, MessageListModel::kSubject), QStringList({"Travel"}));
  }

  void findNextInTheShownMessageUsesTheSharedText() {
    // In the body the first "pear" starts at 0, "apple" at 5 and the second "pear" at 11; the
    // offsets used below follow from this.
    test::writeMailbox(_home, "Active", {"one"}, 0, "pear apple pear\n");
    MainWindow* w = launch();
    QTRY_COMPARE(w->listModel()->rowCount(), 1);
    w->selectRows({0});
    MessageFinder::setFindString("PEAR");
    QVERIFY(w->findInMessage(true));
    QCOMPARE(w->messageView()->textCursor().selectedText(), QStringLiteral("pear"));
    // Remembered instead of taken as 0, so the test does not depend on what the view shows above
    // the body.
    int first = w->messageView()->textCursor().selectionStart();
    w->perform("findNext:");
    QVERIFY(w->messageView()->textCursor().selectionStart() > first);
    w->perform("findNext:");  // round to the first again
    QCOMPARE(w->messageView()->textCursor().selectionStart(), first);
    MessageFinder::setFindString("papaya");
    // A text that does not occur gives false.
    QVERIFY(!w->findInMessage(false));
    // A selection becomes the find text, for the panel too.
    QTextCursor c = w->messageView()->textCursor();
    // The first call sets the anchor and the second extends from it: first + 5 to first + 10
    // covers the five letters of "apple".
    c.setPosition(first + 5);
    c.setPosition(first + 10, QTextCursor::KeepAnchor);
    w->messageView()->setTextCursor(c);
    QVERIFY(w->enterSelection());
    QCOMPARE(MessageFinder::findString(), std::string("apple"));
    w->perform("findMessages:");
    // The panel is opened after the selection was entered and must show the shared text without
    // any typing.
    QCOMPARE(_app->findPanel()->findField()->text(), QStringLiteral("apple"));
  }
};

// Being static, the name is local to this source file, so other test files can use the same one
// for their own registration.
static mirabox::test::UiTestRegistry::Add<FindPanelTest> registered;
#include "FindPanelTest.moc"
