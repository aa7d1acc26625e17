// The core's main run loop on Qt's event loop: timers are QTimers, work
// handed in from other threads is queued to the main thread's event loop,
// and the default notification queue is flushed at the end of every pass
// (when the event loop is about to wait, and after every timer and every
// piece of handed-in work). The work queue's 0.1 s timer therefore drains
// while windows are live, and also inside modal dialogs.
#pragma once

#include <QObject>
#include <QPointer>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/RunLoop.h"

class QEventLoop;
class QTimer;

namespace mirabox::ui {

class QtRunLoop : public QObject, public tq::RunLoop {
 public:
  // Install with tq::RunLoop::setMain once the QApplication exists.
  QtRunLoop();
  ~QtRunLoop() override;

  TimerId addTimer(Duration interval, bool repeats, std::function<void()> fn) override;
  void invalidateTimer(TimerId id) override;
  void perform(std::function<void()> fn) override;
  // Runs Qt's event loop until stop() or the deadline.
  void runUntil(Clock::time_point deadline) override;
  // Ends runUntil, or the application's event loop when none runs.
  void stop() override;

  // The end of a pass: flushes the default notification queue.
  static void endOfPass();

 private:
  void drainWork();

  std::map<TimerId, QTimer*> _timers;
  TimerId _nextId = 1;
  std::mutex _mutex;
  std::vector<std::function<void()>> _work;
  bool _drainQueued = false;
  QPointer<QEventLoop> _loop;
};

}  // namespace mirabox::ui
