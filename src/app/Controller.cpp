#include "app/Controller.h"

#include <signal.h>

#include <atomic>
#include <mutex>

#include "app/ReadReceiptMailer.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQResourceLoader.h"
#include "foundation/TQSignalHandler.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/TQWorkQueue.h"

namespace mirabox {

namespace {
// The hook the controller chained in front of, and its once-only flag.
std::mutex previousHookMutex;
tq::TQSignalHandler::FatalHook previousHook;
std::atomic<bool> fatalHookEntered{false};
Controller* terminationTarget = nullptr;
}  // namespace

Controller::Controller(std::shared_ptr<WindowActions> windows) : _windows(std::move(windows)) {}

Controller::~Controller() {
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  if (terminationTarget == this) terminationTarget = nullptr;
}

void Controller::chainedFatalHook(const std::string& message, void* context) {
  if (fatalHookEntered.exchange(true)) return;
  // Lock files first: whatever happens next, other programs must not stay
  // locked out of the user's mail.
  if (terminationTarget) terminationTarget->releaseLockFiles();
  TQ_LOG_CRITICAL("Controller", "Application %s.  Terminating safely", message.c_str());
  tq::TQSignalHandler::FatalHook previous;
  {
    std::lock_guard<std::mutex> g(previousHookMutex);
    previous = previousHook;
  }
  if (previous) previous(message, context);
}

void Controller::resetFatalHookState() { fatalHookEntered = false; }

void Controller::applicationWillFinishLaunching() {
  terminationTarget = this;
  {
    std::lock_guard<std::mutex> g(previousHookMutex);
    previousHook = tq::TQSignalHandler::fatalErrorHook();
  }
  tq::TQSignalHandler::setFatalErrorHook(&Controller::chainedFatalHook);
  // SIGTERM, SIGINT and SIGHUP raise the stop request in the handler itself, so a
  // fetch waiting for a server stops at once at its next safe point; the
  // quit itself then runs on the main run loop.
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
    tq::TQSignalHandler::registerStopSignalRoutine(signalNumber, [](int sig) {
      TQ_LOG_WARNING("Controller", "Terminating safely from signal %d", sig);
      if (terminationTarget) terminationTarget->requestTermination();
    });
  tq::TQResourceLoader::applicationWillFinishLaunching();
}

void Controller::applicationDidFinishLaunching() {
  // The main-thread work queue, made here so that its timer runs on the main run loop.
  tq::TQWorkQueue::defaultQueue();
  ReadReceiptMailer::install();
  // The mail store, the sources and the fetcher are wired here as they land.
}

void Controller::requestTermination() {
  _terminateRequested = true;
  tq::RunLoop::main().stop();
}

bool Controller::applicationShouldTerminate() {
  if (_terminated) return true;
  if (!_windows->composeWindowsAllCleanAndCanTerminate(false)) return false;
  _terminated = true;
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  // The fetcher finishes (and is waited for) and the attachment registry
  // empties its directory on this notification; then the mailboxes close.
  tq::NotificationCenter::defaultCenter().post(kProcessWillTerminateNotification, this);
  tq::NotificationCenter::defaultCenter().post(kCloseMailboxesNotification, this);
  // Only now, with nothing open, may other programs have the mailboxes.
  releaseLockFiles();
  tq::TQUserDefaults::standardUserDefaults().synchronize();
  return true;
}

bool Controller::powerOffAndSave() { return _windows->composeWindowsAllCleanAndCanTerminate(true); }

void Controller::releaseLockFiles() { tq::TQLockFile::unlockAll(); }

}  // namespace mirabox
