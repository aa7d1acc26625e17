// A named, user-visible container of messages behind an entry of the
// mailbox browser: it knows where its messages live, makes its repository
// on demand, opens under a lock and can be created and deleted. Abstract;
// BerkleyMailbox is the local one, the remote mailboxes derive from it too.
//
// The class level keeps the mailbox directory: the "MailboxesDirectory"
// default, computed on first use as the home directory plus "/Mailboxes"
// (a user setting wins). A local mailbox N in a directory D is the
// directory D/N.mbox holding "mbox", "TableOfContents" and ".lock"; other
// directories are folders. Names typed by a user or given by a server are
// checked by MailboxName and created under directory descriptors without
// following links, so they cannot leave the mailbox directory.
//
// Mailboxes are shared through std::shared_ptr.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace mirabox {

inline constexpr const char* kMailboxCreatedNotification = "TQMailboxCreated";
inline constexpr const char* kMailboxDeletedNotification = "TQMailboxDeleted";
inline constexpr const char* kMailboxesDirectoryKey = "MailboxesDirectory";

class MessageRepository;
class BerkleyMailbox;
class Mailbox;
class MailboxFault;

// One entry of a mailbox listing: a mailbox, a subtree listed on demand, or
// a folder with its own entries.
struct MailboxListEntry;
using MailboxDictionary = std::map<std::string, MailboxListEntry>;
struct MailboxListEntry {
  std::shared_ptr<Mailbox> mailbox;
  std::shared_ptr<MailboxFault> fault;
  std::shared_ptr<MailboxDictionary> folder;
};

class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  virtual ~Mailbox();

  int32_t status() const { return _status; }
  void setStatus(int32_t status) { _status = status; }

  // What every mailbox provides; each raises NSInternalInconsistencyException
  // "-[%@ %@]: subclass responsibility" here. (delete is deleteMailbox.)
  virtual bool open();
  virtual bool deleteMailbox();
  virtual bool canDelete();
  virtual bool canAdd();
  virtual bool isTransferDestination();
  virtual std::shared_ptr<MessageRepository> repository();
  virtual bool isRepositoryInitialized();

  // The mailbox directory.
  static std::string mailboxPath();
  static void setMailboxPath(const std::string& path);
  // Forgets the computed directory (tests change $HOME).
  static void resetMailboxPath();

  // createMailboxNamed:atPath: with the mailbox directory.
  static std::shared_ptr<BerkleyMailbox> createMailboxNamed(const std::string& name, std::string* reason = nullptr);
  // Finds or creates D/N.mbox with its empty "mbox" (mode 0600). N may name
  // folders on the way ("Projects/Invoices"). Nothing when the name is not
  // acceptable or the directory or file cannot be made, or when what is
  // there is not a directory or not a regular file (*reason names the
  // path and says why); raises
  // NSInternalInconsistencyException "Mailbox is not writable: %@" when the
  // mailbox's directory cannot be written.
  static std::shared_ptr<BerkleyMailbox> createMailboxNamedAtPath(const std::string& name, const std::string& directory,
                                                                  std::string* reason = nullptr);
  // The mailbox file of an existing mailbox named as above under the
  // mailbox directory; nothing (with the reason) for a name that is not
  // acceptable.
  static std::optional<std::string> mailboxFilePathForName(const std::string& name, std::string* reason);

  // The entries of a directory: "X.mbox" directories become the mailbox X,
  // other directories folders listed the same way, anything else is
  // skipped. *incoming receives the incoming destination when listed.
  static MailboxDictionary mailboxesAtPath(const std::string& directory,
                                           std::shared_ptr<BerkleyMailbox>* incoming = nullptr);

  // The local mailbox of a mailbox file, as the functions above make it: one
  // object under both types, and whether it is the incoming destination.
  struct LocalMailbox {
    std::shared_ptr<BerkleyMailbox> berkley;
    std::shared_ptr<Mailbox> mailbox;
    bool incoming = false;
  };
  using LocalMailboxMaker = std::function<LocalMailbox(const std::string& mailboxFilePath)>;
  // StoreBuiltins registers BerkleyMailbox's; without one the functions
  // above raise NSInternalInconsistencyException.
  static void setLocalMailboxMaker(LocalMailboxMaker maker);

 protected:
  [[noreturn]] void subclassResponsibility(const char* operation) const;
  virtual const char* className() const { return "Mailbox"; }

 private:
  int32_t _status = 0;
};

}  // namespace mirabox
