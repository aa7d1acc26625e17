// The application controller: the launch sequence (will-finish and
// did-finish launching) and every way the process ends (quit, power-off,
// termination signal, fatal error). Quitting stops and waits for the mail
// fetcher, closes the mailboxes and only then releases the lock files, so
// that no other program can write a mailbox that is still open here.
//
// It keeps the host list and, whenever the mailbox tree is built
// (TQInitializingMailboxes), adds every account to it: an IMAP4 account as
// "user@host - INBOX" (its INBOX) and "user@host", a folder of its other
// folders listed from the server on first use (a MailboxFault); any other
// account as a RemoteMailbox "user@host". The fetcher's sources are wired
// by MailWiring, which makes each enabled account a source once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowActions.h"
#include "foundation/Notification.h"
#include "retrieval/HostLoader.h"
#include "store/Mailbox.h"

namespace mirabox {

class MailboxBrowser;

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

  // The configured accounts (read by loadHosts, on first use).
  const HostList& hostList();
  void loadHosts();
  // Handler of TQInitializingMailboxes: merges the accounts into the tree.
  void addRemoteHostsToMailboxController(MailboxBrowser& browser);
  // _remoteHostsAsMailboxes: display name -> mailbox or fault, per account.
  std::vector<std::pair<std::string, MailboxDictionary>> remoteHostsAsMailboxes();
  // What a folder fault of an IMAP4 account lists (user info "TQRemoteHost"):
  // every folder but the INBOX, levels as folders; empty (logged) when the
  // server cannot be read.
  MailboxDictionary mailboxesAtPathUserInfo(const std::string& path, const tq::UserInfo& userInfo);
  // The same, needing no controller (any thread).
  static MailboxDictionary foldersOfHostAsMailboxes(const std::string& path, const tq::UserInfo& userInfo);
  // _cachingPathForHost:mailbox:, the folder's lasting cache.
  static std::string cachingPathForHostMailbox(const HostObject& host, const std::string& folder);

  // The routine chained in front of the fatal-error hook; public for tests.
  static void chainedFatalHook(const std::string& message, void* context);
  static void resetFatalHookState();

 private:
  void releaseLockFiles();

  class FaultDelegate;
  std::shared_ptr<WindowActions> _windows;
  std::shared_ptr<FaultDelegate> _faultDelegate;
  std::optional<HostList> _hostList;
  bool _terminateRequested = false;
  bool _terminated = false;
};

}  // namespace mirabox
