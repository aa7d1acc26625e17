#include "app/Controller.h"

#include <signal.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <mutex>

#include "app/MailboxBrowser.h"
#include "app/ReadReceiptMailer.h"
#include "app/RemoteFolders.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQResourceLoader.h"
#include "foundation/TQSignalHandler.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/TQWorkQueue.h"
#include "retrieval/HostLoader.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/RemoteMailbox.h"
#include "retrieval/RemoteMessageCache.h"
#include "store/MailboxFault.h"

namespace mirabox {

namespace {
// The hook the controller chained in front of, and its once-only flag.
std::mutex previousHookMutex;
tq::TQSignalHandler::FatalHook previousHook;
std::atomic<bool> fatalHookEntered{false};
Controller* terminationTarget = nullptr;
}  // namespace

// The delegate of the folder faults: forwards to its controller while that lives.
class Controller::FaultDelegate : public MailboxFaultDelegate {
 public:
  explicit FaultDelegate(Controller* controller) : _controller(controller) {}
  // Asked on a worker: the server is asked without holding the lock, so a
  // controller going away never waits for a silent server.
  MailboxDictionary mailboxesAtPathUserInfo(const std::string& path, const tq::UserInfo& userInfo) override {
    {
      std::lock_guard<std::mutex> g(_mutex);
      if (!_controller) return {};
    }
    return Controller::foldersOfHostAsMailboxes(path, userInfo);
  }
  void forget() {
    std::lock_guard<std::mutex> g(_mutex);
    _controller = nullptr;
  }

 private:
  std::mutex _mutex;
  Controller* _controller;
};

Controller::Controller(std::shared_ptr<WindowActions> windows)
    : _windows(std::move(windows)), _faultDelegate(std::make_shared<FaultDelegate>(this)) {}

Controller::~Controller() {
  _faultDelegate->forget();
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
  // Every tree of mailboxes built from now on lists the accounts too.
  tq::NotificationCenter::defaultCenter().addObserver(
      this, kInitializingMailboxesNotification, nullptr, [this](const tq::Notification& n) {
        // Only the mailbox browser posts it, with itself as the sender.
        if (auto* browser = static_cast<MailboxBrowser*>(const_cast<void*>(n.sender)))
          addRemoteHostsToMailboxController(*browser);
      });
}

void Controller::loadHosts() { _hostList = HostLoader::defaultLoader().loadHosts().value_or(HostList{}); }

const HostList& Controller::hostList() {
  if (!_hostList) loadHosts();
  return *_hostList;
}

std::string Controller::cachingPathForHostMailbox(const HostObject& host, const std::string& folder) {
  return RemoteMessageCache::directoryForFolder(host, folder);
}

std::vector<std::pair<std::string, MailboxDictionary>> Controller::remoteHostsAsMailboxes() {
  std::vector<std::pair<std::string, MailboxDictionary>> out;
  for (const auto& host : hostList()) {
    if (!host) continue;
    std::string name = RemoteFolders::accountName(*host);
    MailboxDictionary entries;
    if (host->protocol() == "IMAP4") {
      MailboxListEntry folders;
      folders.fault = std::make_shared<MailboxFault>(_faultDelegate);
      folders.fault->userInfo()["TQRemoteHost"] = host;
      folders.fault->userInfo()["TQRemotePath"] = std::string();
      entries[name] = folders;
      auto inbox = std::make_shared<Imap4Mailbox>(host, "INBOX");
      inbox->setINBOX(true);
      inbox->setMailSource(true);
      entries[name + " - INBOX"].mailbox = inbox;
    } else {
      entries[name].mailbox = std::make_shared<RemoteMailbox>(host);
    }
    // A later account of the same name replaces an earlier one.
    for (auto& [n, e] : out)
      if (n == name) n.clear();
    out.emplace_back(name, std::move(entries));
  }
  out.erase(std::remove_if(out.begin(), out.end(), [](const auto& p) { return p.first.empty(); }), out.end());
  return out;
}

void Controller::addRemoteHostsToMailboxController(MailboxBrowser& browser) {
  loadHosts();  // the host list may have changed since the last tree
  for (const auto& [name, entries] : remoteHostsAsMailboxes()) {
    try {
      browser.addMailboxesOfHost(name, entries);
    } catch (const tq::TQException& e) {
      TQ_LOG_ERROR("Controller", "Unable to list %s: %s", name.c_str(), e.reason().c_str());
    }
  }
}

MailboxDictionary Controller::mailboxesAtPathUserInfo(const std::string& path, const tq::UserInfo& userInfo) {
  return foldersOfHostAsMailboxes(path, userInfo);
}

MailboxDictionary Controller::foldersOfHostAsMailboxes(const std::string&, const tq::UserInfo& userInfo) {
  MailboxDictionary out;
  auto it = userInfo.find("TQRemoteHost");
  if (it == userInfo.end()) return out;
  auto host = std::any_cast<std::shared_ptr<HostObject>>(it->second);
  std::string reason;
  auto folders = RemoteFolders::foldersOfHost(host, &reason);
  if (!folders) {
    TQ_LOG_ERROR("Controller", "Unable to list the folders of %s", reason.c_str());
    return out;
  }
  for (const auto& f : *folders) {
    if (tq::equalsIgnoringCase(f.name, "INBOX")) continue;  // listed as "user@host - INBOX"
    auto parts = tq::split(f.displayName, '/');
    MailboxDictionary* level = &out;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].empty()) break;
      MailboxListEntry& entry = (*level)[parts[i]];
      if (i + 1 == parts.size()) {
        if (f.selectable) entry.mailbox = std::make_shared<Imap4Mailbox>(host, f.name, f.delimiter);
        if (!f.selectable && !entry.folder) entry.folder = std::make_shared<MailboxDictionary>();
      } else {
        if (!entry.folder) entry.folder = std::make_shared<MailboxDictionary>();
        level = entry.folder.get();
      }
    }
  }
  return out;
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
