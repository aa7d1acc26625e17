/*
 * Runs operations so that an exception they throw ends in the log instead of in the code around
 * them. A detached worker is a std::thread whose whole body is performCatchingExceptions, which
 * can also be called directly to run an operation in the current thread. Which thread is the main
 * one is left to Thread to answer.
 */
#include "foundation/TQThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <typeinfo>

#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/Thread.h"

namespace tq {

void TQThread::detachNewThreadSelectorToTargetWithObject(const std::string& selector, const std::string& target,
                                                         Operation operation) {
  // The arguments are checked in the calling thread, so a missing one raises to the caller and no
  // thread is started.
  if (selector.empty() || !operation)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d", "TQThread",
                       "detachNewThreadSelector:toTarget:withObject:", "selector", __FILE__, __LINE__);
  if (target.empty())
    TQException::raise(kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d", "TQThread",
                       "detachNewThreadSelector:toTarget:withObject:", "target", __FILE__, __LINE__);
  // The strings are captured by copy because the detached thread may outlive the caller's own.
  std::thread([selector, target, operation = std::move(operation)] {
    performCatchingExceptions(selector, target, operation);
  }).detach();
}

std::thread::id TQThread::mainThread() { return Thread::mainThreadId(); }

bool TQThread::isMainThread() { return Thread::isMainThread(); }

std::string TQThread::currentThreadDescription() {
  long tid = syscall(SYS_gettid);
  return stringWithFormat("<TQThread: %ld%s>", tid, isMainThread() ? " main" : "");
}

bool TQThread::performCatchingExceptions(const std::string& selector, const std::string& target,
                                         const Operation& operation, const char* classification) {
  std::string name, reason;
  try {
    operation();
    return true;
  } catch (const TQException& e) {
    name = e.name();
    reason = e.reason();
  } catch (const std::exception& e) {
    name = typeid(e).name();
    reason = e.what();
  } catch (...) {
    name = "unknown";
    reason = "an exception of unknown type";
  }
  // An exception that leaves a std::thread's function calls std::terminate, so one thrown while
  // logging is caught as well.
  try {
    TQ_LOG_ERROR(classification, "Uncaught exception while dispatching selector %s to target %s in thread %s: <%s>: %s",
                 selector.c_str(), target.c_str(), currentThreadDescription().c_str(), name.c_str(), reason.c_str());
  } catch (...) {
    // Logging itself failed: nothing more can be done for this thread.
  }
  return false;
}

}  // namespace tq
