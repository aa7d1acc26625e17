// Locks of the platform layer. Lock is a plain lock that another thread may
// release (a binary semaphore), with a bounded wait; RecursiveLock may be
// taken again by the thread that holds it.
#pragma once

#include <chrono>
#include <mutex>
#include <semaphore>

namespace tq {

class Lock {
 public:
  void lock() { _sem.acquire(); }
  void unlock() { _sem.release(); }
  bool tryLock() { return _sem.try_acquire(); }
  // lockBeforeDate:
  bool lockBefore(std::chrono::steady_clock::time_point deadline) { return _sem.try_acquire_until(deadline); }

 private:
  std::binary_semaphore _sem{1};
};

using RecursiveLock = std::recursive_mutex;

}  // namespace tq
