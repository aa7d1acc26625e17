// The main window on the offscreen platform, in a throw-away home: the
// sidebar (Active first, unread counts), the list of Active, showing a
// message (read, title count), the menu actions with their shortcuts routed
// to the window in front, delete and undo, sorting from the column titles,
// "Open in New Window", dragging onto a mailbox, and the list's laziness.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QTableView>
#include <QTreeView>
#include <QtTest>

#include "app/MailboxBrowser.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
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

namespace {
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

QStringList subjects(MainWindow* w) {
  QStringList out;
  auto* m = w->listModel();
  for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, MessageListModel::kSubject).data().toString();
  return out;
}

QAction* action(QWidget* w, const char* selector) {
  for (QAction* a : w->actions())
    if (a->data().toString() == QLatin1String(selector)) return a;
  return nullptr;
}
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
  std::string _home;
  std::shared_ptr<test::RecordingAlerts> _alerts;
  std::unique_ptr<DesktopApplication> _app;
  std::unique_ptr<MiraboxDefaultHandler> _handler;

  MainWindow* launch() {
    _app = std::make_unique<DesktopApplication>();
    _app->launch(/*startTimers=*/false);
    MainWindow* w = _app->mainWindow();
    w->activateWindow();
    return w;
  }

 private slots:
  void init() {
    _home = test::freshDesktopHome(&_alerts);
    // The defaults handler as the program sets it up (the sorting setting is stored through it).
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
  }
  void cleanup() {
    _app.reset();
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
  }

  void showsActiveFirstWithUnreadCountsAndTheTitleCount() {
    test::writeMailbox(_home, "Active", {"one", "two", "three"}, 1);
    test::writeMailbox(_home, "Archive", {"old"}, 1);
    test::writeMailbox(_home, "Projects/Plans", {"p1", "p2"});
    MainWindow* w = launch();
    QCOMPARE(sidebar(w->mailboxTree()->model()), QStringList({"Active 2", "Archive", "Projects", "  Plans 2"}));
    QCOMPARE(subjects(w), QStringList({"one", "two", "three"}));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Active (2 unread)")));
    QCOMPARE(w->totalsLabel()->text().left(11), QStringLiteral("3 messages "));

    // Showing a message reads it: the pane, the title and the sidebar follow.
    w->selectRows({1});
    QVERIFY(w->messageView()->toPlainText().contains(QStringLiteral("Body of two")));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Active (1 unread)")));
    QTRY_COMPARE(sidebar(w->mailboxTree()->model()).first(), QStringLiteral("Active 1"));
  }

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
    QCOMPARE(subjects(w), QStringList({"a", "c"}));
    // The row after the deleted one is selected and shown.
    QVERIFY(w->messageView()->toPlainText().contains(QStringLiteral("Body of c")));
    QVERIFY(w->totalsLabel()->text().contains(QStringLiteral(" - 1 deleted (")));
    action(w, "undeleteSelectedMessages:")->trigger();
    QCOMPARE(subjects(w), QStringList({"a", "b", "c"}));

    // Backspace in the list deletes too; Space pages the message.
    w->selectRows({0});
    QTest::keyClick(w->messageList(), Qt::Key_Backspace);
    QCOMPARE(subjects(w), QStringList({"b", "c"}));
  }

  void columnTitlesSortThroughTheSetting() {
    test::writeMailbox(_home, "Active", {"banana", "Apple", "cherry"});
    MainWindow* w = launch();
    w->messageList()->horizontalHeader()->sectionClicked(MessageListModel::kSubject);
    QCOMPARE(subjects(w), QStringList({"Apple", "banana", "cherry"}));
    QCOMPARE(QString::fromStdString(*tq::TQUserDefaults::standardUserDefaults().stringForKey("MessageSortingMethod")),
             QStringLiteral("Subject"));
    w->messageList()->horizontalHeader()->sectionClicked(MessageListModel::kNumber);
    QCOMPARE(subjects(w), QStringList({"banana", "Apple", "cherry"}));
  }

  void openInNewWindowGivesTheMailboxAWindowOfItsOwn() {
    test::writeMailbox(_home, "Active", {"a"});
    test::writeMailbox(_home, "Archive", {"x", "y"});
    MainWindow* w = launch();
    QModelIndex archive = static_cast<MailboxTreeModel*>(w->mailboxTree()->model())->indexOfPath("Archive");
    QVERIFY(archive.isValid());
    w->mailboxTree()->setCurrentIndex(archive);
    action(w, "openInNewWindow:")->trigger();
    QTRY_COMPARE(_app->windows().size(), size_t(2));
    MainWindow* other = _app->windows().back();
    QVERIFY(!other->hasSidebar());
    QCOMPARE(subjects(other), QStringList({"x", "y"}));
    QVERIFY(other->windowTitle().startsWith(QStringLiteral("Archive (2 unread)")));
    // Its mailbox is locked while the window shows it, and let go when it closes.
    auto archiveBox = std::dynamic_pointer_cast<BerkleyMailbox>(other->mailbox());
    QVERIFY(archiveBox && archiveBox->lock().hasLock());
    other->close();
    QTRY_COMPARE(_app->windows().size(), size_t(1));
    QVERIFY(!archiveBox->lock().hasLock());
  }

  void clickingAMailboxShowsItAndDroppingMessagesMovesThem() {
    test::writeMailbox(_home, "Active", {"a", "b"});
    test::writeMailbox(_home, "Archive", {});
    MainWindow* w = launch();
    auto* tree = static_cast<MailboxTreeModel*>(w->mailboxTree()->model());
    w->selectRows({0});
    std::unique_ptr<QMimeData> drag(w->listModel()->mimeData({w->listModel()->index(0, 0)}));
    QModelIndex archive = tree->indexOfPath("Archive");
    QVERIFY(tree->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, archive));
    QVERIFY(!tree->canDropMimeData(drag.get(), Qt::MoveAction, -1, -1, QModelIndex()));
    tree->dropMimeData(drag.get(), Qt::MoveAction, -1, -1, archive);
    QTRY_COMPARE(subjects(w), QStringList({"b"}));  // marked deleted here, so hidden
    QTest::mouseClick(w->mailboxTree()->viewport(), Qt::LeftButton, {}, w->mailboxTree()->visualRect(archive).center());
    QTRY_COMPARE(subjects(w), QStringList({"a"}));
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Archive")));
    QVERIFY(_alerts->alerts.empty());
  }

  void theListAsksOnlyForTheRowsItShows() {
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back("message " + std::to_string(i));
    test::writeMailbox(_home, "Active", many);
    MainWindow* w = launch();
    w->resize(900, 600);
    w->show();
    QTest::qWait(50);
    w->messageList()->viewport()->repaint();
    QCOMPARE(w->listModel()->rowCount(), 3000);
    // A few dozen rows are visible; each is asked for a handful of roles.
    QVERIFY2(w->listModel()->headersAsked() < 3000,
             qPrintable(QString::number(static_cast<qulonglong>(w->listModel()->headersAsked()))));
  }
};

static mirabox::test::UiTestRegistry::Add<MainWindowTest> registered;
#include "MainWindowTest.moc"
