// A run loop without a window system: it waits on a condition variable for
// the next timer or for work handed in from another thread. Each pass fires
// the due timers, runs the handed-in work and flushes the default
// notification queue.
#pragma once

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include "foundation/RunLoop.h"

namespace tq {

class HeadlessRunLoop : public RunLoop {
 public:
  TimerId addTimer(Duration interval, bool repeats, std::function<void()> fn) override;
  void invalidateTimer(TimerId id) override;
  void perform(std::function<void()> fn) override;
  void runUntil(Clock::time_point deadline) override;
  void stop() override;

  // One pass: fires due timers and queued work, flushes the notification
  // queue. Returns the time of the next timer (max when none).
  Clock::time_point runPass();
  // Drops the work handed in and not yet run, and answers how much there
  // was (a test program between its tests). Timers stay.
  size_t discardHandedInWork();
  bool hasHandedInWork();

 private:
  struct Timer {
    Clock::time_point fireAt;
    Clock::duration interval;
    bool repeats;
    std::function<void()> fn;
  };
  std::mutex _mutex;
  std::condition_variable _wake;
  std::map<TimerId, Timer> _timers;
  std::vector<std::function<void()>> _work;
  std::set<TimerId> _cancelled;
  TimerId _nextId = 1;
  bool _stopped = false;
};

}  // namespace tq
