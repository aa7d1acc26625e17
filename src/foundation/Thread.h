// Thread facts of the platform layer: which thread is the main one, and
// detaching a new thread for a function.
#pragma once

#include <functional>
#include <thread>

namespace tq {

class Thread {
 public:
  // Records the calling thread as the main thread (the process entry does).
  static void setMainThread();
  static bool isMainThread();
  static std::thread::id mainThreadId();
  // detachNewThreadSelector:toTarget:withObject:
  static void detachNewThread(std::function<void()> fn);
};

}  // namespace tq
