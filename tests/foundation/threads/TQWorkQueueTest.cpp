// Threads, the work queue, main-thread notifications, the gauge and the
// alert service's questions, with real worker threads (run under
// ThreadSanitizer as well).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/TQClassVariables.h"
#include "foundation/TQException.h"
#include "foundation/TQGauge.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQMainThreadNotifications.h"
#include "foundation/TQThread.h"
#include "foundation/TQWorkQueue.h"

using namespace std::chrono_literals;
using tq::TQWorkQueue;

namespace {

// Collects log records from any thread.
class Capture : public tq::TQLogDestination {
 public:
  std::string className() const override { return "TestCapture"; }
  // Runs on whichever thread logs. The lock is held for the push and the notify, and waitFor()
  // tests the record count under the same lock, so a record that arrives just before the wait
  // starts is still counted.
  void handleLog(const tq::TQLog& record) override {
    std::lock_guard<std::mutex> g(_m);
    _records.push_back({record.criticality(), record.classification(), record.message()});
    _cv.notify_all();
  }
  struct Record {
    std::string criticality, classification, message;
  };
  // Blocks until n records are in or ten seconds have passed, then returns a copy made under the
  // lock, so the caller can inspect it while other threads go on logging. The result may hold
  // fewer than n records after a timeout, or more than n, which is why the tests assert the exact
  // size before they index.
  std::vector<Record> waitFor(size_t n) {
    std::unique_lock<std::mutex> g(_m);
    _cv.wait_for(g, 10s, [&] { return _records.size() >= n; });
    return _records;
  }

 private:
  std::mutex _m;
  std::condition_variable _cv;
  std::vector<Record> _records;
};

// Swaps the process-wide log center for one that feeds a Capture, so that whatever the queue and
// the threads log during a test can be inspected. The fixture's own address is the observer key
// the tests register under.
class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _saved = tq::TQLogCenter::defaultCenter();
    auto center = std::make_shared<tq::TQLogCenter>();
    center->addDestination(_capture);
    tq::TQLogCenter::setDefaultCenter(center);
  }
  void TearDown() override {
    tq::TQLogCenter::setDefaultCenter(_saved);
    // The observers' callbacks capture locals of the test body by reference, and those are gone by
    // now. Left registered, they would be called into dead stack memory by a later post of the
    // same name.
    tq::NotificationCenter::defaultCenter().removeObserver(this);
  }
  // Runs the main run loop until done() or a generous deadline.
  static void runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
      tq::RunLoop::main().runUntil(std::chrono::steady_clock::now() + 20ms);
  }

  std::shared_ptr<Capture> _capture = std::make_shared<Capture>();
  std::shared_ptr<tq::TQLogCenter> _saved;
};

}  // namespace

// Six workers queue 300 tasks each, 1800 in all. Order is promised per queueing thread: tasks of
// different workers may interleave in any way, but those of one worker must run as 0, 1, 2 and so
// on.
TEST_F(ThreadsTest, TasksFromManyThreadsRunOnTheMainThreadInOrder) {
  TQWorkQueue& queue = TQWorkQueue::defaultQueue();
  EXPECT_DOUBLE_EQ(queue.timeInterval(), 0.1);
  constexpr int kThreads = 6, kTasks = 300;
  // One vector per worker lets the order be checked thread by thread. The vectors have no lock
  // because the tasks that fill them are expected on one thread.
  std::vector<std::vector<int>> seen(kThreads);  // touched on the main thread only
  std::atomic<int> done{0};
  std::atomic<bool> offMain{false};
  std::vector<std::thread> workers;
  // t is captured by value: the loop changes it while the threads already started are still
  // reading their copy.
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i)
        queue.performSelectorTarget("record:", "test", [&, t, i] {
          if (!tq::TQThread::isMainThread()) offMain = true;
          seen[static_cast<size_t>(t)].push_back(i);
          // Counted last, so once done reaches 1800 each push_back has been made.
          ++done;
        });
    });
  // The main thread sits in join() here and runs no tasks, so queueing has to return without
  // waiting for the task to run; a blocking call would deadlock at this point.
  for (auto& w : workers) w.join();
  runUntil([&] { return done == kThreads * kTasks; });
  EXPECT_EQ(done, kThreads * kTasks);
  EXPECT_FALSE(offMain);
  for (const auto& s : seen) {
    // Fatal on purpose: the loop below indexes up to kTasks - 1.
    ASSERT_EQ(s.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], i);
  }
}

// A pass goes on until the queue is empty instead of working through a snapshot. The nested task
// joins at the tail, behind "second", which was queued before the pass began.
TEST_F(ThreadsTest, ATaskQueuedDuringAPassRunsInThatPass) {
  TQWorkQueue queue(3600);  // its timer never fires here: the pass is driven by hand
  std::vector<std::string> order;
  queue.performSelectorTarget("first", "test", [&] {
    order.push_back("first");
    // Queues onto the queue that is running this very task, so performWork() has to accept new
    // tasks while one executes.
    queue.performSelectorTarget("nested", "test", [&] { order.push_back("nested"); });
  });
  queue.performSelectorTarget("second", "test", [&] { order.push_back("second"); });
  queue.performWork();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "nested"}));
  EXPECT_EQ(queue.pendingTaskCount(), 0u);
}

// Two tasks throw, one a TQException and one a bare int. Both must be caught around the single
// task, so that the third still runs and nothing leaves performWork().
TEST_F(ThreadsTest, AnExceptionInATaskIsLoggedAndTheQueueGoesOn) {
  TQWorkQueue queue(3600);
  bool after = false;
  queue.performSelectorTarget("explode:", "Exploder", [] {
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s", "it broke");
  });
  // An int matches no handler written for TQException or std::exception, so this covers the
  // fallback for values of other types.
  queue.performSelectorTarget("throwAnything", "Thrower", [] { throw 42; });
  queue.performSelectorTarget("after", "test", [&] { after = true; });
  EXPECT_NO_THROW(queue.performWork());
  EXPECT_TRUE(after);
  auto records = _capture->waitFor(2);
  // Two failures, two records: the task that succeeds logs nothing.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].criticality, "Error");
  EXPECT_EQ(records[0].classification, "TQWorkQueue");
  // The message is matched in two parts because the text between "<TQThread: " and " main>"
  // identifies the thread and is not fixed. This part pins the selector and target given when the
  // task was queued.
  EXPECT_NE(records[0].message.find("Uncaught exception while dispatching selector explode: to target Exploder in "
                                    "thread <TQThread: "),
            std::string::npos)
      << records[0].message;
  // The " main>" shows that the task ran on the main thread, and the exception's name and reason
  // follow it.
  EXPECT_NE(records[0].message.find(" main>: <NSInternalInconsistencyException>: it broke"), std::string::npos)
      << records[0].message;
  EXPECT_NE(records[1].message.find("throwAnything"), std::string::npos);
}

// An exception that left a thread's function would end the whole process, so the thread wrapper
// has to catch and log it. The format is the one the work queue uses, with "TQThread" as the
// classification.
TEST_F(ThreadsTest, AWorkerWhoseOperationRaisesIsLoggedOnce) {
  std::atomic<bool> ran{false};
  tq::TQThread::detachNewThreadSelectorToTargetWithObject("fetch:", "MailFetcher", [&] {
    ran = true;
    tq::TQException::raise(tq::kFileException, "%s", "Unable to open file x: gone");
  });
  // A detached thread cannot be joined, so the arrival of its log record is the signal to go on.
  // The operation sets ran before it raises, which makes the flag valid once the record is here.
  auto records = _capture->waitFor(1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(ran);
  EXPECT_EQ(records[0].criticality, "Error");
  EXPECT_EQ(records[0].classification, "TQThread");
  const std::string& m = records[0].message;
  EXPECT_NE(m.find("Uncaught exception while dispatching selector fetch: to target MailFetcher in thread <TQThread: "),
            std::string::npos)
      << m;
  // The counterpart of the check in the work queue test: a worker's description must lack the main
  // mark.
  EXPECT_EQ(m.find(" main>"), std::string::npos) << m;
  EXPECT_NE(m.find(">: <TQFileException>: Unable to open file x: gone"), std::string::npos) << m;

  // The third member of each tuple names the argument that the error must report as missing.
  for (auto [selector, target, missing] : {std::tuple{"", "t", "selector"}, std::tuple{"s", "", "target"}}) {
    // The mistake is reported to the caller as an exception in its own thread, not logged by a
    // worker.
    try {
      tq::TQThread::detachNewThreadSelectorToTargetWithObject(selector, target, [] {});
      ADD_FAILURE() << "no exception";
    } catch (const tq::TQException& e) {
      EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
      // rfind() with position 0 can match only at the start, so this is a prefix test; whatever
      // follows the comma is left open.
      EXPECT_EQ(e.reason().rfind(std::string("[TQThread detachNewThreadSelector:toTarget:withObject:]: required "
                                             "argument not supplied: ") + missing + ", ",
                                 0),
                0u)
          << e.reason();
    }
  }
}

// Covers three routes: a post from the main thread, a post from a worker that is queued for the
// main thread, and a post from a worker delivered where it stands.
TEST_F(ThreadsTest, MainThreadNotifications) {
  // Neither atomic nor locked: it relies on delivery to the main thread, which offMain checks.
  std::vector<int> got;
  std::atomic<bool> offMain{false};
  tq::NotificationCenter::defaultCenter().addObserver(this, "TestNote", nullptr, [&](const tq::Notification& n) {
    if (!tq::TQThread::isMainThread()) offMain = true;
    got.push_back(*n.value<int>("n"));
  });
  // From the main thread: delivered before the call returns.
  tq::TQMainThreadNotifications::postNotificationNameObjectUserInfoToMainThread("TestNote", this, {{"n", 0}}, true);
  EXPECT_EQ(got, std::vector<int>{0});

  // From a worker: queued, delivered by a later tick, in posting order.
  std::thread worker([&] {
    // Starts at 1 because 0 was posted from the main thread, so that in the end got[i] equals i
    // over the whole vector.
    for (int i = 1; i <= 50; ++i)
      tq::TQMainThreadNotifications::postNotificationNameObjectUserInfoToMainThread("TestNote", this, {{"n", i}},
                                                                                    true);
  });
  worker.join();
  EXPECT_EQ(got.size(), 1u);  // nothing yet: the main thread has not run the queue
  runUntil([&] { return got.size() == 51; });
  ASSERT_EQ(got.size(), 51u);
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
  EXPECT_FALSE(offMain);

  // Without main-thread delivery a worker's notification goes out in the worker.
  std::atomic<bool> inWorker{false};
  tq::NotificationCenter::defaultCenter().addObserver(this, "TestHere", nullptr, [&](const tq::Notification&) {
    inWorker = !tq::TQThread::isMainThread();
  });
  // Joined in the same statement, so the flag can be read right away without running the main
  // loop.
  std::thread([&] { tq::TQMainThreadNotifications::postNotificationNameObjectToMainThread("TestHere", this, false); })
      .join();
  EXPECT_TRUE(inWorker);
}

// First the limits and conversions of the setters on one thread, where notifications arrive before
// the setter returns, then four workers setting values at once.
TEST_F(ThreadsTest, TheGauge) {
  tq::TQGauge& shared = tq::TQGauge::sharedGauge();
  EXPECT_EQ(&shared, &tq::TQGauge::sharedGauge());
  EXPECT_EQ(shared.maximumValue(), 1000u);

  tq::TQGauge gauge(100, 0);
  std::vector<std::string> names;
  std::vector<uint32_t> values;
  // One observer receives both kinds of notification, and the sender &gauge keeps other gauges
  // out. It reads the gauge from inside the callback, so the gauge must allow that while it is
  // posting.
  tq::NotificationCenter::defaultCenter().addObserver(this, "", &gauge, [&](const tq::Notification& n) {
    names.push_back(n.name);
    values.push_back(gauge.currentValue());
  });
  gauge.setCurrentValue(250);
  EXPECT_EQ(gauge.currentValue(), 100u);  // limited to the maximum
  EXPECT_EQ(names, (std::vector<std::string>{"TQGaugeUpdated", "TQSynchronizeGauge"}));
  // Raises the limit from 100 so that the 400 set by the workers further down still fits.
  gauge.setMaximumValue(500);
  gauge.takeDoubleValueFrom(-3.5);
  EXPECT_EQ(gauge.currentValue(), 0u);
  // The fraction is cut off, not rounded: 12.9 becomes 12.
  gauge.takeFloatValueFrom(12.9f);
  EXPECT_EQ(gauge.currentValue(), 12u);
  // 2^40 has its low 32 bits all zero, so narrowing it first would give 0. The expected 500 shows
  // that the limit is applied before the conversion to 32 bits.
  gauge.takeIntValueFrom(1LL << 40);
  EXPECT_EQ(gauge.currentValue(), 500u);
  names.clear();
  // Asks for a redisplay without a new value, so the update notification is absent.
  gauge.ping();
  EXPECT_EQ(names, std::vector<std::string>{"TQSynchronizeGauge"});

  // Workers move it while the main thread shows it.
  names.clear();
  values.clear();
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      // 0 to 400 in steps of 4 is 101 calls per worker, with two notifications each: 4 * 101 * 2 =
      // 808. The exact count also means that setting a value the gauge already has still notifies.
      for (uint32_t v = 0; v <= 400; v += 4) gauge.setCurrentValue(v);
    });
  for (int i = 0; i < 100; ++i) EXPECT_LE(gauge.currentValue(), gauge.maximumValue());
  for (auto& w : workers) w.join();
  runUntil([&] { return names.size() == 4u * 101u * 2u; });
  EXPECT_EQ(names.size(), 4u * 101u * 2u);
  // Each worker's last call sets 400, so the result is the same whichever worker finishes last.
  EXPECT_EQ(gauge.currentValue(), 400u);
}

// A worker that asks a question is held until the main thread has run it and handed back the
// answer. The presenter records what was shown and whether it was called on another thread.
TEST_F(ThreadsTest, QuestionsFromAWorkerAreAskedOnTheMainThread) {
  struct Presenter : tq::AlertPresenter {
    std::atomic<bool> offMain{false};
    std::vector<std::string> shown;  // main thread only
    void showAlert(const std::string&, const std::string& text) override {
      if (!tq::TQThread::isMainThread()) offMain = true;
      shown.push_back(text);
    }
    int runQuestion(const std::string&, const std::string& message, const std::string&, const std::string&,
                    const std::string&) override {
      if (!tq::TQThread::isMainThread()) offMain = true;
      // -1 for the expected question differs both from the 0 given to others and from the 99 that
      // means no answer yet.
      return message == "Force?" ? -1 : 0;
    }
  };
  auto presenter = std::make_shared<Presenter>();
  auto& handler = tq::ErrorHandler::mainHandler();
  // The main handler is shared by the whole process, so its presenter is kept and put back at the
  // end.
  auto previous = handler.presenter();
  handler.setPresenter(presenter);
  std::atomic<int> answer{99};
  std::thread worker([&] {
    handler.logWarning("Lost the connection");
    answer = handler.requestResponseForError("", "Lock", "Force?", "Yes", "No", "Force");
  });
  // The loop has to run before join(), the reverse of the first test: the worker is waiting for
  // the main thread, and joining it first would leave both waiting.
  runUntil([&] { return answer != 99; });
  worker.join();
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(presenter->shown, std::vector<std::string>{"Lost the connection"});
  EXPECT_FALSE(presenter->offMain);
  handler.setPresenter(previous);
}

// Shared instances are kept per type and are off until allowed; class variables are kept per name
// and class name.
TEST_F(ThreadsTest, ClassVariablesAndSharedInstances) {
  struct Unshared {};
  struct Shared {
    int n = 7;
  };
  using CV = tq::TQClassVariables;
  EXPECT_EQ(CV::sharedInstance<Unshared>(), nullptr);
  CV::setAllowsSharedInstance<Shared>(true);
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the slots are read after the joins, so the vector needs no
  // lock.
  std::vector<std::shared_ptr<Shared>> got(8);
  // Eight threads race for the first request; they must end up with one instance between them.
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = CV::sharedInstance<Shared>(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // Needed besides the comparison above, since eight null pointers would be equal too.
  ASSERT_NE(got[0], nullptr);
  CV::setAllowsSharedInstance<Shared>(false);
  EXPECT_EQ(CV::sharedInstance<Shared>(), nullptr);
  auto mine = std::make_shared<Shared>();
  // Supplying an instance also turns the permission back on, which was switched off just before.
  CV::setSharedInstance(mine);
  EXPECT_TRUE(CV::allowsSharedInstance<Shared>());
  EXPECT_EQ(CV::sharedInstance<Shared>(), mine);

  CV::setClassVariableNamedWithObjectForClass("Limit", 5, "Base");
  // any_cast throws unless the stored type is exactly int, so this checks the type along with the
  // value.
  EXPECT_EQ(std::any_cast<int>(*CV::classVariableNamedForClass("Limit", "Base")), 5);
  EXPECT_FALSE(CV::classVariableNamedForClass("Limit", "Derived"));  // not inherited
  CV::removeClassVariableNamedForClass("Limit", "Base");
  EXPECT_FALSE(CV::classVariableNamedForClass("Limit", "Base"));
}
