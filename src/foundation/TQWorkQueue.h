// A queue of tasks performed one at a time, in order, by a repeating timer
// on the main run loop (every 0.1 s for the default queue). Any thread may
// add tasks; they run on the main thread. Tasks added while the queue drains
// run in the same pass. An exception that escapes a task is logged as an
// "Error" record and the next task runs; it never reaches the run loop.
//
// The default queue is created on first use (the application does so on the
// main thread during launch) and lives for the life of the process. A queue
// that goes away stops its timer; tasks still queued are dropped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/TQWorkQueueTask.h"

namespace tq {

class TQWorkQueue {
 public:
  using Operation = TQWorkQueueTask::Operation;
  static constexpr double kDefaultInterval = 0.1;

  static TQWorkQueue& defaultQueue();

  TQWorkQueue();  // init: initWithTimeInterval: 0.1
  explicit TQWorkQueue(double seconds);
  ~TQWorkQueue();
  TQWorkQueue(const TQWorkQueue&) = delete;
  TQWorkQueue& operator=(const TQWorkQueue&) = delete;

  // performSelector:target:withObject:withObject: (and its shorter forms):
  // appends a task and returns at once; callable from any thread.
  void performSelectorTarget(const std::string& selector, const std::string& target, Operation operation);
  void performTask(std::shared_ptr<TQWorkQueueTask> task);

  // Performs every queued task (the timer calls it on the main thread).
  void performWork();
  size_t pendingTaskCount() const;
  // Drops the queued tasks unperformed and answers which they were (a test
  // program between its tests: work of a test that has ended).
  std::vector<std::shared_ptr<TQWorkQueueTask>> discardPendingTasks();
  double timeInterval() const { return _interval; }

 private:
  struct State;
  static void drain(State& state);

  std::shared_ptr<State> _state;
  double _interval;
};

}  // namespace tq
