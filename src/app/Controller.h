// The application controller: the launch sequence (will-finish and
// did-finish launching) and every way the process ends (quit, power-off,
// termination signal, fatal error). Quitting stops and waits for the mail
// fetcher, closes the mailboxes and only then releases the lock files, so
// that no other program can write a mailbox that is still open here.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/WindowActions.h"

namespace mirabox {

inline constexpr const char* kProcessWillTerminateNotification = "TQProcessWillTerminate";
inline constexpr const char* kCloseMailboxesNotification = "TQCloseMailboxes";

class Controller {
 public:
  explicit Controller(std::shared_ptr<WindowActions> windows = std::make_shared<HeadlessWindowActions>());
  ~Controller();

  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching();
  // True when the application may terminate; the shutdown steps have run.
  bool applicationShouldTerminate();
  // Handler of the desktop's will-power-off notification: true when every
  // composer could be saved, otherwise the caller asks for more time.
  bool powerOffAndSave();

  // Asks the application to end (the signal-15 routine uses it); the run
  // loop's owner sees it through terminateRequested().
  void requestTermination();
  bool terminateRequested() const { return _terminateRequested; }

  WindowActions& windows() { return *_windows; }

  // The routine chained in front of the fatal-error hook; public for tests.
  static void chainedFatalHook(const std::string& message, void* context);
  static void resetFatalHookState();

 private:
  void releaseLockFiles();

  std::shared_ptr<WindowActions> _windows;
  bool _terminateRequested = false;
  bool _terminated = false;
};

}  // namespace mirabox
