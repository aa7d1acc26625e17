/*
 * Timers live in a map by id, and handed-in work collects in a vector under a mutex, emptied in
 * batches on this object's thread. Timer callbacks and batches both finish in endOfPass. The timer
 * map and _loop have no lock, so stop queues its action to this thread instead of touching _loop
 * from the caller's.
 */
#include "ui/QtRunLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "foundation/NotificationQueue.h"

namespace mirabox::ui {

QtRunLoop::QtRunLoop() {
  // Without an application object there is no dispatcher, and nothing would flush when the loop
  // goes idle.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &QtRunLoop::endOfPass);
}

QtRunLoop::~QtRunLoop() {
  for (auto& [id, timer] : _timers) delete timer;
}

void QtRunLoop::endOfPass() { tq::NotificationQueue::defaultQueue().flush(); }

tq::RunLoop::TimerId QtRunLoop::addTimer(Duration interval, bool repeats, std::function<void()> fn) {
  TimerId id = _nextId++;
  auto* timer = new QTimer(this);
  // Rounds to the nearest millisecond: 0.1 s gives 100, 0.0004 s gives 0. A repeating timer is
  // raised to 1 ms, since a QTimer at 0 fires on every pass.
  long long ms = static_cast<long long>(interval.count() * 1000.0 + 0.5);
  if (repeats && ms <= 0) ms = 1;
  timer->setInterval(static_cast<int>(std::min<long long>(std::max<long long>(ms, 0), INT32_MAX)));
  timer->setSingleShot(!repeats);
  connect(timer, &QTimer::timeout, this, [this, id, repeats, fn = std::move(fn)] {
    if (!repeats) {
      // One-shot: forget it before it runs, so that it may add another.
      auto it = _timers.find(id);
      if (it != _timers.end()) {
        // The timer is still emitting timeout here, so it must outlive this call.
        it->second->deleteLater();
        _timers.erase(it);
      }
    }
    fn();
    endOfPass();
  });
  _timers[id] = timer;
  timer->start();
  return id;
}

void QtRunLoop::invalidateTimer(TimerId id) {
  auto it = _timers.find(id);
  if (it == _timers.end()) return;
  it->second->stop();
  it->second->deleteLater();
  _timers.erase(it);
}

void QtRunLoop::perform(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(_mutex);
    _work.push_back(std::move(fn));
    if (_drainQueued) return;
    _drainQueued = true;
  }
  QMetaObject::invokeMethod(
      this, [this] { drainWork(); }, Qt::QueuedConnection);
}

void QtRunLoop::drainWork() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> g(_mutex);
    work.swap(_work);
    // Cleared together with the swap, so work handed in while the batch runs queues a new drain.
    // The batch runs unlocked, so a function may call perform itself.
    _drainQueued = false;
  }
  for (auto& fn : work) fn();
  endOfPass();
}

void QtRunLoop::runUntil(Clock::time_point deadline) {
  QEventLoop loop;
  _loop = &loop;
  QTimer limit;
  if (deadline != Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX)));
  }
  loop.exec();
  _loop = nullptr;
}

void QtRunLoop::stop() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (_loop)
          _loop->quit();
        else
          QCoreApplication::quit();
      },
      Qt::QueuedConnection);
}

}  // namespace mirabox::ui
