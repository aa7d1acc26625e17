// Worker threads started with an operation name, a target and an operation
// (which holds the target and its argument), and the notion of the main
// thread. An exception that escapes a worker's operation is logged as an
// "Error" record naming the operation, the target, the thread and the
// exception, and the thread ends; the process goes on.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace tq {

class TQThread {
 public:
  using Operation = std::function<void()>;

  // detachNewThreadSelector:toTarget:withObject: — `selector` names the
  // operation and `target` describes its receiver (both for the log; both
  // required, as is the operation: NSInternalInconsistencyException).
  static void detachNewThreadSelectorToTargetWithObject(const std::string& selector, const std::string& target,
                                                        Operation operation);

  static std::thread::id mainThread();
  static bool isMainThread();
  // "<TQThread: tid>" for the log; the main thread says so.
  static std::string currentThreadDescription();

  // Performs the operation as a worker does, in the calling thread: an
  // escaping exception is logged and swallowed. False when one escaped.
  static bool performCatchingExceptions(const std::string& selector, const std::string& target,
                                        const Operation& operation, const char* classification = "TQThread");
};

}  // namespace tq
