/*
 * Carries a signal from the handler to the main run loop in three steps: onSignal writes the
 * number to a pipe, a watcher thread reads it and looks up the routine, and the run loop performs
 * it. Stop signals also raise the stop request inside the handler. Fatal reports take a separate
 * path that ends in abort().
 */
#include "foundation/TQSignalHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/RunLoop.h"
#include "foundation/TQCrashReporter.h"
#include "foundation/TQLog.h"
#include "foundation/TQStopRequest.h"

namespace tq {

namespace {
// Guards both the fatal hook and the routine map; the signal handler never takes it.
std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
TQSignalHandler::FatalHook& hookSlot() {
  static TQSignalHandler::FatalHook hook;
  return hook;
}
std::map<int, std::function<void(int)>>& routines() {
  static std::map<int, std::function<void(int)>> r;
  return r;
}
int signalPipe[2] = {-1, -1};
// Signals whose handler raises the stop request.
std::atomic<bool> stopSignals[NSIG];

// Keeps to atomics and write(), because locking or allocating inside a signal handler can
// deadlock. errno is restored so the interrupted code sees its own value.
void onSignal(int sig) {
  int saved = errno;
  if (sig > 0 && sig < NSIG && stopSignals[sig].load()) TQStopRequest::raise(sig);
  unsigned char b = static_cast<unsigned char>(sig);
  if (signalPipe[1] >= 0) (void)!write(signalPipe[1], &b, 1);
  errno = saved;
}

void watchSignals() {
  for (;;) {
    unsigned char b;
    ssize_t n = read(signalPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    int sig = b;
    std::function<void(int)> routine;
    {
      std::lock_guard<std::mutex> g(hookMutex());
      auto it = routines().find(sig);
      // Copied under the lock and looked up per signal, so a routine registered later replaces the
      // earlier one from then on.
      if (it != routines().end()) routine = it->second;
    }
    if (routine) RunLoop::main().perform([routine, sig] { routine(sig); });
  }
}
}  // namespace

TQSignalHandler::FatalHook TQSignalHandler::fatalErrorHook() {
  std::lock_guard<std::mutex> g(hookMutex());
  return hookSlot();
}

void TQSignalHandler::setFatalErrorHook(FatalHook hook) {
  std::lock_guard<std::mutex> g(hookMutex());
  hookSlot() = std::move(hook);
}

void TQSignalHandler::reportFatal(const std::string& message, void* context) {
  TQCrashReporter::noteCondition(message);
  // fatalErrorHook() returns a copy, so the hook runs unlocked and may itself call
  // setFatalErrorHook.
  if (auto hook = fatalErrorHook()) hook(message, context);
  TQ_LOG_CRITICAL(kTQFoundationClassification, "%s", message.c_str());
  // The crash handler adds the backtrace and ends the process with SIGABRT.
  abort();
}

void TQSignalHandler::registerStopSignalRoutine(int signalNumber, std::function<void(int)> routine) {
  // The descriptor and the stop mark must exist before the handler is installed, since the first
  // signal may arrive at once.
  TQStopRequest::prepare();
  if (signalNumber > 0 && signalNumber < NSIG) stopSignals[signalNumber] = true;
  registerSignalRoutine(signalNumber, std::move(routine));
}

void TQSignalHandler::registerSignalRoutine(int signalNumber, std::function<void(int)> routine) {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) return;
    std::thread(watchSignals).detach();
  });
  {
    std::lock_guard<std::mutex> g(hookMutex());
    // Stored before sigaction() so that an early signal finds its routine.
    routines()[signalNumber] = std::move(routine);
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signalNumber, &sa, nullptr);
}

}  // namespace tq
