// Fatal-error reporting and signal routines. A fatal report runs the
// installed hook (which callers chain: the controller puts the release of
// lock files in front), logs the text and ends the process. A signal
// routine registered here runs on the main run loop, never inside the
// signal handler itself (the handler only writes the signal number to a pipe,
// and for a stop signal raises the stop request).
#pragma once

#include <functional>
#include <string>

namespace tq {

class TQSignalHandler {
 public:
  using FatalHook = std::function<void(const std::string& message, void* context)>;

  static FatalHook fatalErrorHook();
  static void setFatalErrorHook(FatalHook hook);

  // Notes the text in the crash report, runs the hook, logs "*** Critical"
  // with the text and aborts (the crash handler writes the backtrace).
  [[noreturn]] static void reportFatal(const std::string& message, void* context);

  // The routine runs on the main run loop with the signal number.
  static void registerSignalRoutine(int signalNumber, std::function<void(int)> routine);
  // The same for a signal that asks the process to stop: the handler itself
  // also raises the process-wide stop request (TQStopRequest), so waits for
  // servers end at once even while the main run loop is busy.
  static void registerStopSignalRoutine(int signalNumber, std::function<void(int)> routine);
};

}  // namespace tq
