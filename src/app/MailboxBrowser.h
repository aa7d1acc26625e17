// The behaviour of the mailbox browser without a window: the tree of every
// mailbox the application knows (the local mailboxes and folders of the
// mailbox directory, and whatever is merged in, such as remote hosts), the
// selected entry, creating a mailbox beside the selected one, deleting the
// selected mailbox after the user confirmed it, and moving the messages a
// message list has selected into the selected mailbox. The desktop's
// sidebar tree and column browser are views over it; tests drive it
// directly. The tree rebuilds itself on TQMailboxCreated and
// TQMailboxDeleted. Main thread only; mailboxes are shared.
//
// A subtree that stands for a server's folders (a MailboxFault) is listed on
// a worker thread the first time nodes() meets it, so the tree is shown at
// once with the account and without its folders; when they arrive (on the
// main run loop) they join the tree and the change handler is called.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/Mailbox.h"

namespace mirabox {

inline constexpr const char* kInitializingMailboxesNotification = "TQInitializingMailboxes";

class MailboxFault;
class RepositoryViewer;

class MailboxBrowser {
 public:
  // One entry of the tree as views show it.
  struct Node {
    std::string name;
    std::string path;                  // the browser path, "Projects/A"
    std::shared_ptr<Mailbox> mailbox;  // null for a folder
    std::vector<Node> children;
  };

  // The tree of the mailbox directory root (standardized). Makes sure the
  // Active mailbox exists; raises NSInternalInconsistencyException "Unable
  // to create Active.mbox at %@" when it cannot be made.
  explicit MailboxBrowser(const std::string& root);
  ~MailboxBrowser();
  MailboxBrowser(const MailboxBrowser&) = delete;
  MailboxBrowser& operator=(const MailboxBrowser&) = delete;

  const std::string& root() const { return _root; }
  // Called whenever the tree was rebuilt.
  void setChangeHandler(std::function<void()> handler) { _changed = std::move(handler); }

  // _initializeMailboxes: lists the directory again, then posts
  // TQInitializingMailboxes (whose observers merge their entries in).
  void rebuild();
  const MailboxDictionary& tree() const { return *_tree; }
  // The tree in display order: Active first at the top, then by plain
  // comparison of the names (capitals first). Faults not listed yet are
  // given to a worker and shown without children until they arrive.
  std::vector<Node> nodes();
  // Whether a worker is listing a fault now.
  bool isListing() const;
  // Every mailbox of the tree, folders descended.
  std::vector<std::shared_ptr<Mailbox>> mailboxes();

  // addMailboxes: merges a tree of the same form. A name present on both
  // sides that is not a folder on both raises NSInternalInconsistencyException
  // (the clash text); entries merged before the clash stay merged.
  void addMailboxes(const MailboxDictionary& source);
  // The same for the entries of a remote host: an entry whose name clashes
  // with a local one goes under a folder named after the host instead.
  void addMailboxesOfHost(const std::string& host, const MailboxDictionary& source);

  // The selection, by browser path; nothing selected for a path not in the tree.
  void selectPath(const std::optional<std::string>& path);
  const std::optional<std::string>& selectedBrowserPath() const { return _selected; }
  // The mailbox of the selected entry, or null (folder, nothing).
  std::shared_ptr<Mailbox> selectedMailbox();
  // The folder on disk that holds the selected entry, standardized.
  std::string selectedPath() const;
  std::shared_ptr<Mailbox> mailboxAtPath(const std::string& browserPath);

  // addMailbox: creates the named mailbox beside the selected one (inside a
  // selected folder, at the top with nothing selected). Alerts on failure.
  std::shared_ptr<Mailbox> createMailbox(const std::string& name);
  // deleteMailbox: asks "Confirm Deletion" ("Cancel" the default); only
  // "Delete" deletes. Raises "Unable to delete mailbox: %@" when that fails.
  // Answers whether the mailbox was deleted.
  bool deleteSelectedMailbox();
  // transferMessages: the viewer's selected messages into the selected
  // mailbox (or the one given), marked deleted in the viewer's repository.
  // Failures are shown in an alert; answers whether they moved.
  bool transferMessages(RepositoryViewer& from, std::shared_ptr<Mailbox> destination = nullptr);
  // The transfer button's rule: a destination other than the viewer's own.
  bool canTransferTo(const std::shared_ptr<Mailbox>& destination, const RepositoryViewer* from);

  // The unread count of a mailbox as the tree shows it.
  static size_t unreadCount(Mailbox& mailbox);

 private:
  struct Listing;
  void alert(const std::string& text);
  std::vector<Node> nodesOf(MailboxDictionary& tree, const std::string& prefix, bool top);
  // Has a worker list the fault (once at a time), and takes its answer.
  void listLater(const std::shared_ptr<MailboxFault>& fault, const std::string& name);
  void listed(MailboxFault* fault, MailboxDictionary entries);
  std::shared_ptr<Listing> _listing;
  std::shared_ptr<MailboxDictionary> _tree;
  std::string _root;
  std::optional<std::string> _selected;
  std::function<void()> _changed;
};

}  // namespace mirabox
