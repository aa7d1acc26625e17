// The core's run loop on Qt's event loop (timers, work from other threads,
// the notification queue flushed at the end of a pass) and the alert
// dialogs: a worker's question blocks the worker only.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <thread>

#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/TQWorkQueue.h"
#include "ui/QtAlertPresenter.h"
#include "ui/UiTestRegistry.h"

class RunLoopAndAlertsTest : public QObject {
  Q_OBJECT
 private slots:
  void timersRepeatAndStopWhenInvalidated() {
    auto& loop = tq::RunLoop::main();
    int repeats = 0, once = 0;
    auto id = loop.addTimer(tq::RunLoop::Duration(0.01), true, [&] { ++repeats; });
    loop.performAfterDelay(tq::RunLoop::Duration(0.02), [&] { ++once; });
    QTRY_VERIFY_WITH_TIMEOUT(repeats >= 3 && once == 1, 5000);
    loop.invalidateTimer(id);
    int seen = repeats;
    QTest::qWait(100);
    QCOMPARE(repeats, seen);
    QCOMPARE(once, 1);
  }

  void workFromAnotherThreadRunsOnTheMainThreadAndTheQueueIsFlushed() {
    const std::thread::id main = std::this_thread::get_id();
    std::atomic<bool> ranOnMain{false};
    int delivered = 0;
    auto& center = tq::NotificationCenter::defaultCenter();
    center.addObserver(this, "UiTestQueued", nullptr, [&](const tq::Notification&) { ++delivered; });
    std::thread worker([&] {
      tq::TQWorkQueue::defaultQueue().performSelectorTarget("test", "test", [&] {
        ranOnMain = std::this_thread::get_id() == main;
        // Enqueued twice in one pass: coalesced, posted at the end of the pass.
        tq::NotificationQueue::defaultQueue().enqueue({"UiTestQueued", this, {}}, tq::NotificationQueue::PostASAP);
        tq::NotificationQueue::defaultQueue().enqueue({"UiTestQueued", this, {}}, tq::NotificationQueue::PostASAP);
      });
    });
    worker.join();
    QTRY_VERIFY_WITH_TIMEOUT(ranOnMain.load(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 1, 5000);
    center.removeObserver(this);
  }

  void aWorkersQuestionBlocksOnlyTheWorker() {
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<mirabox::ui::QtAlertPresenter>());
    std::atomic<int> answer{99};
    std::atomic<bool> answered{false};
    int mainTicks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++mainTicks; });
    ticker.start(10);
    // The dialog runs its own event loop inside the main thread's work
    // queue; a timer inside that loop looks at it and answers it.
    QString seenText;
    bool answeredWhileShown = true;
    int ticksAtDialog = -1;
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (ticksAtDialog < 0) {
        ticksAtDialog = mainTicks;
        seenText = box->text();
        answeredWhileShown = answered.load();
        return;
      }
      if (mainTicks < ticksAtDialog + 3) return;  // the main thread keeps running under the dialog
      for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Break Lock")) {
          clicker.stop();
          b->click();
        }
    });
    clicker.start(20);
    std::thread worker([&] {
      answer = tq::ErrorHandler::mainHandler().requestResponseForError("", "Open", "Break the lock?", "Don't Open",
                                                                       "Break Lock", "");
      answered = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered.load(), 10000);
    worker.join();
    QCOMPARE(seenText, QStringLiteral("Break the lock?"));
    QVERIFY(!answeredWhileShown);
    QVERIFY(mainTicks >= ticksAtDialog + 3);
    QCOMPARE(answer.load(), 0);  // the second option
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
  }
};

static mirabox::test::UiTestRegistry::Add<RunLoopAndAlertsTest> registered;
#include "RunLoopAndAlertsTest.moc"
