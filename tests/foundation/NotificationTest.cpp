/*
 * Notifications are posted to observers at once through a center, or held in a queue that merges
 * repeats and posts them when flushed. The run loop flushes the default queue at the end of a
 * pass, which links the queue to the loop's timers and performed work. Observers are registered
 * under an address that serves as their identity, and removal needs that same address.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/HeadlessRunLoop.h"
#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"

using tq::Notification;
using tq::NotificationCenter;
using tq::NotificationQueue;

TEST(NotificationCenter, MatchesByNameAndSender) {
  NotificationCenter center;
  int a = 0, b = 0;
  std::vector<std::string> seen;
  // An empty name and a null sender act as wildcards, so the second observer hears every post. For
  // "Updated" from a both are called, in the order they were added.
  center.addObserver(&seen, "Updated", &a, [&](const Notification& n) { seen.push_back("a:" + n.name); });
  center.addObserver(&seen, "", nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });
  center.post("Updated", &a);
  center.post("Updated", &b);
  center.post("Other", &a);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:Updated", "any:Updated", "any:Updated", "any:Other"}));

  seen.clear();
  center.removeObserver(&seen, "Updated", &a);
  center.post("Updated", &a);
  EXPECT_EQ(seen, (std::vector<std::string>{"any:Updated"}));
  center.removeObserver(&seen);
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled) {
  NotificationCenter center;
  int second = 0, firstObserver = 0, secondObserver = 0;
  // Both observers are registered when the post begins. The center has to check again before each
  // call, or it would call one that has just been removed.
  center.addObserver(&firstObserver, "N", nullptr, [&](const Notification&) { center.removeObserver(&secondObserver); });
  center.addObserver(&secondObserver, "N", nullptr, [&](const Notification&) { ++second; });
  center.post("N", nullptr);
  EXPECT_EQ(second, 0);
}

TEST(NotificationQueue, CoalescesEqualNameAndSenderUntilTheEndOfThePass) {
  NotificationCenter center;
  NotificationQueue queue(center);
  int x = 0, y = 0;
  std::vector<const void*> senders;
  center.addObserver(&senders, "Count", nullptr, [&](const Notification& n) { senders.push_back(n.sender); });
  // Four entries become two. The last one for x merges into the first, which keeps its place ahead
  // of y, so the flush posts x and then y.
  queue.enqueue({"Count", &x, {}}, NotificationQueue::PostASAP);
  queue.enqueue({"Count", &x, {}}, NotificationQueue::PostASAP);
  queue.enqueue({"Count", &y, {}}, NotificationQueue::PostASAP);
  queue.enqueue({"Count", &x, {}}, NotificationQueue::PostASAP);
  EXPECT_TRUE(senders.empty());
  EXPECT_EQ(queue.pendingCount(), 2u);
  queue.flush();
  EXPECT_EQ(senders, (std::vector<const void*>{&x, &y}));
  queue.flush();
  EXPECT_EQ(senders.size(), 2u);
}

TEST(NotificationQueue, TheRunLoopFlushesTheDefaultQueueAtTheEndOfEachPass) {
  tq::HeadlessRunLoop loop;
  int sender = 0, posts = 0;
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(&posts, "Refresh", &sender, [&](const Notification&) { ++posts; });
  // The five entries are queued from inside the pass, so the count must still be 0 there and reach
  // 1 only when the pass ends.
  loop.perform([&] {
    for (int i = 0; i < 5; ++i) NotificationQueue::defaultQueue().enqueue({"Refresh", &sender, {}}, NotificationQueue::PostASAP);
    EXPECT_EQ(posts, 0);
  });
  loop.runPass();
  EXPECT_EQ(posts, 1);
  // The default center outlives this test, and its handler refers to a local counter.
  center.removeObserver(&posts);
}

TEST(HeadlessRunLoop, TimersDelayedPerformsAndWorkFromOtherThreads) {
  tq::HeadlessRunLoop loop;
  int ticks = 0, delayed = 0;
  auto start = tq::RunLoop::Clock::now();
  auto timer = loop.addTimer(std::chrono::milliseconds(5), true, [&] { ++ticks; });
  loop.performAfterDelay(std::chrono::milliseconds(20), [&] { ++delayed; });
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The worker hands the stop over to the loop's own thread, which also shows that work from
    // another thread wakes the loop.
    loop.perform([&] { loop.stop(); });
  });
  loop.run();
  worker.join();
  loop.invalidateTimer(timer);
  // About eight ticks of 5 ms fit into the 40 ms before the stop. Asking for three leaves room for
  // a slow machine.
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(delayed, 1);
  EXPECT_GE(tq::RunLoop::Clock::now() - start, std::chrono::milliseconds(40));
}
