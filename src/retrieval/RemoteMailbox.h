// The mailbox of a server account (a HostObject) for the mailbox browser:
// a POP3 account's repository lists the server's headers and reads bodies
// on demand (PopMessageRepository); any other account's is the account as
// a mail source (RemoteHostMessageRepository),
// made on first use in a directory of its own, so that it never empties the
// files of the fetcher's source for the same account. Opening it shows a message list window when the
// program supplies them (setViewerFactory); no lock file is taken, the
// server keeps its own. It cannot be deleted and is no transfer
// destination. Shared through std::shared_ptr.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/Mailbox.h"
#include "store/MailboxViewer.h"

namespace mirabox {

class HostObject;

class RemoteMailbox : public Mailbox {
 public:
  using ViewerFactory = std::function<std::shared_ptr<MailboxViewer>(RemoteMailbox& mailbox)>;

  explicit RemoteMailbox(std::shared_ptr<HostObject> host);
  ~RemoteMailbox() override;

  const std::shared_ptr<HostObject>& host() const { return _host; }
  // "user@host".
  virtual std::string title() const;

  std::shared_ptr<MessageRepository> repository() override;
  bool isRepositoryInitialized() override;
  bool open() override;
  // Closes the window and lets the repository go; the next open lists the
  // server afresh (its lasting cache stays).
  virtual void close();
  bool deleteMailbox() override { return false; }
  bool canDelete() override { return false; }
  bool canAdd() override { return true; }
  bool isTransferDestination() override { return false; }
  virtual bool isMailSource() const { return true; }

  static void setViewerFactory(ViewerFactory factory);

 protected:
  virtual std::shared_ptr<MessageRepository> makeRepository();
  const char* className() const override { return "RemoteMailbox"; }
  std::recursive_mutex _mutex;

 private:
  std::shared_ptr<HostObject> _host;
  std::shared_ptr<MessageRepository> _repository;
  std::shared_ptr<MailboxViewer> _viewer;
};

}  // namespace mirabox
