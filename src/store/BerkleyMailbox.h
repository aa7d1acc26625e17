// The local mailbox in the mailbox directory: the directory N.mbox with its
// "mbox" file, opened as a CachedBerkleyMessageRepository, and its lock
// file ".lock" (which also holds an fcntl lock on "mbox" while taken; it is
// the MailboxLock's, which the repository's reads and writes take too).
// There is one BerkleyMailbox per mailbox file while anyone holds it: the
// class keeps a registry by standardized path that does not itself keep a
// mailbox alive. The standard mailboxes are Active (where fetched mail is
// written), Drafts and Outgoing.
//
// Opening takes the lock. A lock held by a live process (or one on another
// host) leaves the mailbox closed unless the user explicitly chooses "Open
// Anyway" ("Don't Open" is the default), and then it is opened without
// taking the lock; a lock whose holder is dead on this host is taken over,
// and when that cannot be done by itself the user is offered to break it.
// Deleting removes the mailbox's directory without following links.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/Notification.h"
#include "foundation/TQLockFile.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/Mailbox.h"
#include "store/MailboxLock.h"
#include "store/MailboxViewer.h"

namespace mirabox {

class BerkleyMailbox : public Mailbox {
 public:
  using ViewerFactory = std::function<std::shared_ptr<MailboxViewer>(BerkleyMailbox& mailbox)>;

  // initWithPath: the registered mailbox for the standardized path, or a
  // new one, registered.
  static std::shared_ptr<BerkleyMailbox> mailboxWithPath(const std::string& mailboxFilePath);
  ~BerkleyMailbox() override;

  // The standard mailboxes (found or created).
  static std::shared_ptr<BerkleyMailbox> activeMailbox(std::string* reason = nullptr);
  static std::shared_ptr<BerkleyMailbox> draftsMailbox();
  static std::shared_ptr<BerkleyMailbox> outgoingMailbox();

  // The registry.
  static std::shared_ptr<BerkleyMailbox> cachedMailboxWithPath(const std::string& path);
  static void registerMailbox(const std::shared_ptr<BerkleyMailbox>& mailbox);
  static void unregisterMailbox(const BerkleyMailbox& mailbox);

  // How message list windows are made (the desktop program sets it).
  static void setViewerFactory(ViewerFactory factory);

  const std::string& path() const { return _path; }
  // The mailbox's directory name without ".mbox".
  std::string title() const;
  std::shared_ptr<MessageRepository> repository() override;
  std::shared_ptr<CachedBerkleyMessageRepository> cachedRepository();
  bool isRepositoryInitialized() override;
  std::shared_ptr<MailboxViewer> viewer();
  tq::TQLockFile& lock() { return *_lock; }
  // The lock that every reader and writer of the mailbox file takes.
  MailboxLock& mailboxLock() { return *_mailboxLock; }
  // Whether open() left the mailbox open without holding its lock.
  bool isOpenWithoutLock() const { return _openWithoutLock; }

  bool canDelete() override { return true; }
  bool canAdd() override { return true; }
  bool isTransferDestination() override { return true; }
  // The mailbox's directory name ends with "Active.mbox".
  bool isIncomingDestination() const;

  bool open() override;
  bool deleteMailbox() override;
  // _unlockMailbox: the viewer's window is closing.
  void unlockMailbox(const tq::Notification& notification);
  void incorporateNewMail(const tq::Notification&) {}

  explicit BerkleyMailbox(std::string path);  // use mailboxWithPath

 protected:
  const char* className() const override { return "BerkleyMailbox"; }

 private:
  std::recursive_mutex _mutex;
  std::shared_ptr<CachedBerkleyMessageRepository> _repository;
  std::shared_ptr<MailboxViewer> _viewer;
  std::string _path;
  std::shared_ptr<MailboxLock> _mailboxLock;
  std::shared_ptr<tq::TQLockFile> _lock;  // the mailbox lock's lock file
  bool _registered = false;  // the viewer's will-close is observed
  bool _openWithoutLock = false;
};

}  // namespace mirabox
