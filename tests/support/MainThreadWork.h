// For a test whose workers queue work for the main thread (notifications,
// gauge updates) that the test itself does not wait for: declared first in
// the test, it performs that work when the test ends, after the test's own
// objects are gone, so that none of it is left to run inside a later test
// (TestIsolation fails a test that leaves some). The loop is bounded: work
// that keeps queueing more is left, and reported.
#pragma once

#include "foundation/HeadlessRunLoop.h"
#include "foundation/RunLoop.h"
#include "foundation/TQWorkQueue.h"

namespace mirabox::test {

class MainThreadWork {
 public:
  MainThreadWork() = default;
  MainThreadWork(const MainThreadWork&) = delete;
  MainThreadWork& operator=(const MainThreadWork&) = delete;
  ~MainThreadWork() { finish(); }

  // Performs what is queued now, and what that queues, a bounded number of rounds.
  static void finish() {
    auto& queue = tq::TQWorkQueue::defaultQueue();
    auto* headless = dynamic_cast<tq::HeadlessRunLoop*>(&tq::RunLoop::main());
    for (int round = 0; round < 100 && (queue.pendingTaskCount() || headless); ++round) {
      if (headless) headless->runPass();
      queue.performWork();
      if (!queue.pendingTaskCount() && (!headless || !headless->hasHandedInWork())) break;
    }
  }
};

}  // namespace mirabox::test
