// A folder of an IMAP4 account as a mailbox: its repository is an
// Imap4MessageRepository of the folder. It can be deleted, renamed, get a
// sibling folder, and receive transfers. The account's INBOX is marked so
// (setINBOX) and is its mail source (setMailSource): the fetcher takes
// its new mail through the account's own fetch source (MailWiring makes
// it), which keeps a connection of its own. While it is open, a
// RemoteFolderWatcher follows the folder (IDLE) and brings the repository
// up to date when the server announces a change, so a window showing it
// follows new mail within seconds.
#pragma once

#include <memory>
#include <string>

#include "retrieval/RemoteMailbox.h"

namespace mirabox {

class Imap4MessageRepository;
class RemoteFolderWatcher;

class Imap4Mailbox : public RemoteMailbox {
 public:
  // delimiter: the server's hierarchy delimiter for the folder ("/" or ".").
  Imap4Mailbox(std::shared_ptr<HostObject> host, std::string folder, std::string delimiter = "/");
  ~Imap4Mailbox() override;

  const std::string& folder() const { return _folder; }
  const std::string& delimiter() const { return _delimiter; }
  // "user@host - folder".
  std::string title() const override;
  std::shared_ptr<Imap4MessageRepository> imapRepository();

  bool canDelete() override { return !_INBOX; }
  bool isTransferDestination() override { return true; }
  bool isMailSource() const override { return _mailSource; }
  void setMailSource(bool on) { _mailSource = on; }
  bool isINBOX() const { return _INBOX; }
  void setINBOX(bool on) { _INBOX = on; }

  // DELETE of the folder at the server; posts TQMailboxDeleted. False (with
  // *reason) when the server refused.
  bool deleteMailbox() override { return deleteMailboxWithReason(nullptr); }
  bool deleteMailboxWithReason(std::string* reason);
  // A folder beside this one named name: CREATE at the server, posts
  // TQMailboxCreated. Nothing (with *reason) when refused.
  std::shared_ptr<Imap4Mailbox> createMailboxNamed(const std::string& name, std::string* reason = nullptr);
  // RENAME at the server to a sibling name.
  bool renameTo(const std::string& name, std::string* reason = nullptr);

  // Shows the folder and starts following it; close() stops that.
  bool open() override;
  void close() override;
  bool isWatching() const;

 protected:
  std::shared_ptr<MessageRepository> makeRepository() override;
  const char* className() const override { return "Imap4Mailbox"; }

 private:
  std::string siblingFolder(const std::string& name) const;

  std::string _folder;
  std::string _delimiter;
  bool _mailSource = false;
  bool _INBOX = false;
  std::unique_ptr<RemoteFolderWatcher> _watcher;
};

}  // namespace mirabox
