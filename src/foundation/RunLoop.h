// The main run loop's interface: repeating and one-shot timers, delayed
// performs, work handed in from other threads, and the end-of-pass flush of
// the default notification queue. HeadlessRunLoop implements it without a
// window system; the desktop program installs a Qt-driven one instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tq {

class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = std::chrono::duration<double>;  // seconds
  using TimerId = uint64_t;

  virtual ~RunLoop() = default;

  // The main run loop (a HeadlessRunLoop unless another was installed).
  static RunLoop& main();
  static void setMain(std::unique_ptr<RunLoop> loop);

  // Calls fn every interval (repeats) or once after interval. Main thread.
  virtual TimerId addTimer(Duration interval, bool repeats, std::function<void()> fn) = 0;
  virtual void invalidateTimer(TimerId id) = 0;
  // performSelector:withObject:afterDelay:
  TimerId performAfterDelay(Duration delay, std::function<void()> fn) { return addTimer(delay, false, std::move(fn)); }

  // Thread-safe: runs fn on the run loop's thread during its next pass.
  virtual void perform(std::function<void()> fn) = 0;

  // Runs passes until stop() is called or the deadline passes.
  virtual void runUntil(Clock::time_point deadline) = 0;
  void run() { runUntil(Clock::time_point::max()); }
  // Thread-safe.
  virtual void stop() = 0;
};

}  // namespace tq
