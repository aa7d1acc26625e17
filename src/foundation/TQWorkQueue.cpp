/*
 * Collects tasks from any thread and performs them in passes started by a repeating timer on the
 * main run loop, or by performWork in the calling thread. The list, the timer's id and the
 * end-of-life flag live in a shared State, to which the timer holds only a weak reference, so a
 * tick after the queue has gone does nothing. Both ways of starting a pass end in drain.
 */
#include "foundation/TQWorkQueue.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "foundation/RunLoop.h"
#include "foundation/TQThread.h"

namespace tq {

struct TQWorkQueue::State {
  mutable std::recursive_mutex lock;  // guards the task list only
  std::deque<std::shared_ptr<TQWorkQueueTask>> tasks;
  std::atomic<RunLoop::TimerId> timer{0};
  std::atomic<bool> gone{false};
};

TQWorkQueue& TQWorkQueue::defaultQueue() {
  static TQWorkQueue* queue = new TQWorkQueue(kDefaultInterval);  // lives until the process ends
  return *queue;
}

TQWorkQueue::TQWorkQueue() : TQWorkQueue(kDefaultInterval) {}

TQWorkQueue::TQWorkQueue(double seconds) : _state(std::make_shared<State>()), _interval(seconds) {
  // The closures capture the weak reference and never the queue itself, since start may run on the
  // main loop after the queue has been destroyed.
  std::weak_ptr<State> weak = _state;
  auto start = [weak, seconds] {
    auto state = weak.lock();
    if (!state || state->gone) return;
    state->timer = RunLoop::main().addTimer(RunLoop::Duration(seconds), true, [weak] {
      if (auto s = weak.lock()) drain(*s);
    });
  };
  // The timer belongs to the main run loop: made there when created elsewhere.
  if (TQThread::isMainThread())
    start();
  else
    RunLoop::main().perform(start);
}

TQWorkQueue::~TQWorkQueue() {
  // Set before the timer's id is read: with id 0 there is nothing to invalidate, and a start still
  // waiting on the main loop then makes no timer.
  _state->gone = true;
  RunLoop::TimerId id = _state->timer.load();
  if (id == 0) return;
  if (TQThread::isMainThread())
    RunLoop::main().invalidateTimer(id);
  else
    RunLoop::main().perform([id] { RunLoop::main().invalidateTimer(id); });
}

void TQWorkQueue::performSelectorTarget(const std::string& selector, const std::string& target, Operation operation) {
  performTask(TQWorkQueueTask::taskWithSelectorTarget(selector, target, std::move(operation)));
}

// Only stores the task, which waits for the next pass. It must not be null, because drain uses it
// unchecked.
void TQWorkQueue::performTask(std::shared_ptr<TQWorkQueueTask> task) {
  std::lock_guard<std::recursive_mutex> g(_state->lock);
  _state->tasks.push_back(std::move(task));
}

size_t TQWorkQueue::pendingTaskCount() const {
  std::lock_guard<std::recursive_mutex> g(_state->lock);
  return _state->tasks.size();
}

std::vector<std::shared_ptr<TQWorkQueueTask>> TQWorkQueue::discardPendingTasks() {
  std::deque<std::shared_ptr<TQWorkQueueTask>> dropped;
  {
    std::lock_guard<std::recursive_mutex> g(_state->lock);
    dropped.swap(_state->tasks);
  }
  return {dropped.begin(), dropped.end()};
}

void TQWorkQueue::performWork() { drain(*_state); }

void TQWorkQueue::drain(State& state) {
  for (;;) {
    std::shared_ptr<TQWorkQueueTask> task;
    {
      std::lock_guard<std::recursive_mutex> g(state.lock);
      if (state.tasks.empty()) return;
      // Taken off the list before it runs, so a running task is neither counted as pending nor
      // returned by discardPendingTasks.
      task = std::move(state.tasks.front());
      state.tasks.pop_front();
    }
    // Performed outside the lock, so that a task may queue further tasks.
    TQThread::performCatchingExceptions(task->selector(), task->target(), [&] { task->performTask(); },
                                        "TQWorkQueue");
  }
}

}  // namespace tq
