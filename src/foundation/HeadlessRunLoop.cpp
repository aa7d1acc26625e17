/*
 * Runs timers, handed-in work and queued notifications on the thread that calls runUntil, which
 * alternates runPass with a wait. Other threads reach the loop through perform and stop, which
 * change the shared state under the mutex and wake the waiting thread. Callbacks run without that
 * mutex, so they may themselves add or invalidate timers and hand in work.
 */
#include "foundation/HeadlessRunLoop.h"

#include <mutex>

#include "foundation/NotificationQueue.h"

namespace tq {

namespace {
std::unique_ptr<RunLoop>& mainLoop() {
  static std::unique_ptr<RunLoop> loop = std::make_unique<HeadlessRunLoop>();
  return loop;
}
}  // namespace

RunLoop& RunLoop::main() { return *mainLoop(); }

// Destroys the loop set before, so a reference obtained earlier from main() must not be used
// afterwards.
void RunLoop::setMain(std::unique_ptr<RunLoop> loop) { mainLoop() = std::move(loop); }

RunLoop::TimerId HeadlessRunLoop::addTimer(Duration interval, bool repeats, std::function<void()> fn) {
  auto step = std::chrono::duration_cast<Clock::duration>(interval);
  // A repeating timer with no interval would be due in every pass and keep runUntil from ever
  // waiting.
  if (repeats && step <= Clock::duration::zero()) step = std::chrono::milliseconds(1);
  std::lock_guard<std::mutex> g(_mutex);
  TimerId id = _nextId++;
  _timers[id] = Timer{Clock::now() + step, step, repeats, std::move(fn)};
  _wake.notify_all();
  return id;
}

void HeadlessRunLoop::invalidateTimer(TimerId id) {
  std::lock_guard<std::mutex> g(_mutex);
  _timers.erase(id);
  // Erasing stops later firings; the id is noted as well because runPass may already have copied
  // this timer's callback into its due list.
  _cancelled.insert(id);
}

void HeadlessRunLoop::perform(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(_mutex);
  _work.push_back(std::move(fn));
  _wake.notify_all();
}

size_t HeadlessRunLoop::discardHandedInWork() {
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> g(_mutex);
    dropped.swap(_work);
  }
  return dropped.size();  // released outside the lock
}

bool HeadlessRunLoop::hasHandedInWork() {
  std::lock_guard<std::mutex> g(_mutex);
  return !_work.empty();
}

void HeadlessRunLoop::stop() {
  std::lock_guard<std::mutex> g(_mutex);
  _stopped = true;
  _wake.notify_all();
}

RunLoop::Clock::time_point HeadlessRunLoop::runPass() {
  auto now = Clock::now();
  std::vector<std::pair<TimerId, std::function<void()>>> due;
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> g(_mutex);
    for (auto it = _timers.begin(); it != _timers.end();) {
      if (it->second.fireAt <= now) {
        due.emplace_back(it->first, it->second.fn);
        if (it->second.repeats) {
          // Counted from now, not from the missed time: a 100 ms timer served 350 ms late fires
          // once, then again 100 ms later.
          it->second.fireAt = now + it->second.interval;
          ++it;
        } else {
          it = _timers.erase(it);
        }
      } else {
        ++it;
      }
    }
    // Work handed in by a callback of this pass lands in the emptied _work and waits for the next
    // pass, so a callback that hands itself in again cannot hold up this one.
    work.swap(_work);
    _cancelled.clear();
  }
  for (auto& [id, fn] : due) {
    bool cancelled;
    {
      // A timer invalidated by an earlier callback of this pass stays silent.
      std::lock_guard<std::mutex> g(_mutex);
      cancelled = _cancelled.count(id) != 0;
    }
    if (!cancelled) fn();
  }
  for (auto& fn : work) fn();
  NotificationQueue::defaultQueue().flush();
  std::lock_guard<std::mutex> g(_mutex);
  auto next = Clock::time_point::max();
  for (const auto& [id, t] : _timers)
    if (t.fireAt < next) next = t.fireAt;
  // Work that arrived during the pass makes the next one due at once.
  if (!_work.empty()) next = Clock::now();
  return next;
}

void HeadlessRunLoop::runUntil(Clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> g(_mutex);
    _stopped = false;
  }
  for (;;) {
    // A pass comes before the deadline check, so even a deadline already past gets one pass.
    auto next = runPass();
    std::unique_lock<std::mutex> lock(_mutex);
    if (_stopped) return;
    if (Clock::now() >= deadline) return;
    auto until = std::min(next, deadline);
    if (_work.empty()) _wake.wait_until(lock, until, [&] { return _stopped || !_work.empty(); });
    if (_stopped) return;
  }
}

}  // namespace tq
