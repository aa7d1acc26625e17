/*
 * Holds the mailbox tree under one root, merges the trees of mail hosts into it and hands it to a
 * view as nodes. The selection is kept as a path, not a pointer, so it can outlive a rebuild.
 * Entries that stand for a fault are listed on a worker when nodes() shows them, or on the spot
 * when mailboxAtPath has to pass through them; workers hand their answer to the main run loop, so
 * the tree and the pending set belong to that thread. Created and deleted mailboxes cause a
 * rebuild, which drops merged trees and posts kInitializingMailboxesNotification so that they can
 * be added again.
 */
#include "app/MailboxBrowser.h"

#include <algorithm>
#include <set>
#include <thread>

#include "app/RepositoryViewer.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "store/BerkleyMailbox.h"
#include "store/MailboxFault.h"
#include "store/MessageRepository.h"

namespace mirabox {

namespace {

// Used for the text of a name clash in merge. A mailbox is named before a folder, since an entry
// can be both.
std::string describe(const MailboxListEntry& e) {
  if (e.mailbox) {
    if (auto* local = dynamic_cast<BerkleyMailbox*>(e.mailbox.get())) return "<mailbox " + local->path() + ">";
    return "<mailbox>";
  }
  if (e.folder) return "<folder of " + std::to_string(e.folder->size()) + " entries>";
  return "<subtree>";
}

// Two folders of the same name are joined level by level; any other pair with one name raises.
// Entries are taken in name order and not rolled back, so a clash at "B" leaves "A" already
// merged.
void merge(MailboxDictionary& into, const MailboxDictionary& from) {
  for (const auto& [name, value] : from) {
    auto it = into.find(name);
    if (it == into.end()) {
      // Copies the entry but shares its folder, so a later merge into that folder shows in the
      // source tree too.
      into[name] = value;
      continue;
    }
    if (it->second.folder && value.folder) {
      merge(*it->second.folder, *value.folder);
      continue;
    }
    tq::TQException::raise(tq::kInternalInconsistencyException,
                           "Source object and destination object for mailboxes clash.  Make sure no names conflict, "
                           "and subtrees are instances of NSMutableDictionary.  Source: %s destination: %s",
                           describe(value).c_str(), describe(it->second).c_str());
  }
}

// Empty pieces are dropped: "/a//b/" gives "a" and "b", and an empty path gives nothing, which
// mailboxAtPath answers with null.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

void collect(const MailboxDictionary& tree, std::vector<std::shared_ptr<Mailbox>>& out) {
  for (const auto& [name, e] : tree) {
    // Two separate tests, because one entry can hold a mailbox and a folder beneath it. Faults not
    // yet listed add nothing.
    if (e.mailbox) out.push_back(e.mailbox);
    if (e.folder) collect(*e.folder, out);
  }
}

// Compares addresses and never looks into `fault`. The answer points into the tree and holds only
// as long as that entry stays there.
MailboxListEntry* entryWithFault(MailboxDictionary& tree, const MailboxFault* fault) {
  for (auto& [name, e] : tree) {
    if (e.fault.get() == fault) return &e;
    if (e.folder)
      if (auto* found = entryWithFault(*e.folder, fault)) return found;
  }
  return nullptr;
}

}  // namespace

// The faults being listed; held by the browser only, so a worker's answer
// that arrives after the browser went finds nothing to give it to.
struct MailboxBrowser::Listing {
  MailboxBrowser* browser = nullptr;
  // Plain addresses are enough as keys: the worker and the call it posts each hold the fault, so
  // its address cannot be reused while it is pending.
  std::set<const MailboxFault*> pending;
};

// Not a pure reading of the tree: showing an entry whose fault has no folder yet starts its
// listing. The node has no children for now; they appear when the changed handler makes the view
// ask for the nodes again.
std::vector<MailboxBrowser::Node> MailboxBrowser::nodesOf(MailboxDictionary& tree, const std::string& prefix,
                                                          bool top) {
  std::vector<MailboxBrowser::Node> out;
  for (auto& [name, e] : tree) {
    // The path is built from the names on the way down, as "Projects/Invoices", which is the form
    // selectPath and mailboxAtPath take.
    MailboxBrowser::Node node{name, prefix.empty() ? name : prefix + "/" + name, e.mailbox, {}};
    if (e.fault && !e.folder) listLater(e.fault, name);
    if (e.folder) node.children = nodesOf(*e.folder, node.path, false);
    out.push_back(std::move(node));
  }
  // std::map already orders by plain comparison; Active goes first.
  if (top)
    std::stable_partition(out.begin(), out.end(),
                          [](const MailboxBrowser::Node& n) { return n.name == "Active" && n.mailbox; });
  return out;
}

bool MailboxBrowser::isListing() const { return !_listing->pending.empty(); }

void MailboxBrowser::listLater(const std::shared_ptr<MailboxFault>& fault, const std::string& name) {
  // A fault already in the set has its worker running, so drawing the tree repeatedly starts no
  // second one.
  if (!_listing->pending.insert(fault.get()).second) return;
  std::weak_ptr<Listing> listing = _listing;
  // The fault is touched by nothing else while it is pending; it asks its
  // delegate (the server) on the worker.
  std::thread([fault, name, listing] {
    MailboxDictionary entries;
    try {
      // When this throws, the entries stay empty and listed() still stores them as a folder, so
      // the entry shows no children and is not asked again until the tree is rebuilt.
      entries = fault->mailboxesAtPath(name);
    } catch (const std::exception& e) {
      TQ_LOG_ERROR("MailboxBrowser", "Unable to list %s: %s", name.c_str(), e.what());
    }
    // Back to the main thread, since the worker must not touch the tree. The lambda is mutable so
    // that the entries can be moved out of it.
    tq::RunLoop::main().perform([fault, listing, entries = std::move(entries)]() mutable {
      if (auto l = listing.lock()) l->browser->listed(fault.get(), std::move(entries));
    });
  }).detach();
}

void MailboxBrowser::listed(MailboxFault* fault, MailboxDictionary entries) {
  // Comes before the early return, or a fault whose entry has gone would keep isListing() true for
  // good.
  _listing->pending.erase(fault);
  // A tree rebuilt meanwhile has faults of its own, listed when shown.
  MailboxListEntry* entry = entryWithFault(*_tree, fault);
  if (!entry || entry->folder) return;
  entry->folder = std::make_shared<MailboxDictionary>(std::move(entries));
  if (_changed) _changed();
}

MailboxBrowser::MailboxBrowser(const std::string& root)
    : _listing(std::make_shared<Listing>()),
      _tree(std::make_shared<MailboxDictionary>()),
      _root(tq::standardizePath(root)) {
  _listing->browser = this;
  // Done before the tree is first read, so that Active is in it from the start.
  if (!Mailbox::createMailboxNamedAtPath("Active", _root))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create Active.mbox at %s", _root.c_str());
  // The observers capture this browser, which is why the destructor has to remove them.
  auto& center = tq::NotificationCenter::defaultCenter();
  for (const char* name : {kMailboxCreatedNotification, kMailboxDeletedNotification})
    center.addObserver(this, name, nullptr, [this](const tq::Notification&) { rebuild(); });
  rebuild();
}

MailboxBrowser::~MailboxBrowser() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

void MailboxBrowser::rebuild() {
  _tree = std::make_shared<MailboxDictionary>(Mailbox::mailboxesAtPath(_root));
  // Posted before the selection is checked, so that mailboxes an observer merges back in are found
  // again and a selected one on a mail host is not forgotten.
  tq::NotificationCenter::defaultCenter().post(kInitializingMailboxesNotification, this);
  // mailboxAtPath also answers null for a plain folder, so a second walk tells a folder from an
  // entry that is gone.
  if (_selected && !mailboxAtPath(*_selected)) {
    // A folder stays selectable; an entry that went away is forgotten.
    bool isFolder = false;
    MailboxDictionary* level = _tree.get();
    auto parts = components(*_selected);
    for (size_t i = 0; i < parts.size() && level; ++i) {
      auto it = level->find(parts[i]);
      if (it == level->end()) {
        level = nullptr;
        break;
      }
      // Only the last component decides; for "Projects/Old" that is "Old", after stepping through
      // "Projects".
      if (i + 1 == parts.size()) isFolder = it->second.folder != nullptr;
      level = it->second.folder.get();
    }
    if (!isFolder) _selected.reset();
  }
  if (_changed) _changed();
}

std::vector<MailboxBrowser::Node> MailboxBrowser::nodes() { return nodesOf(*_tree, "", true); }

std::vector<std::shared_ptr<Mailbox>> MailboxBrowser::mailboxes() {
  std::vector<std::shared_ptr<Mailbox>> out;
  collect(*_tree, out);
  return out;
}

void MailboxBrowser::addMailboxes(const MailboxDictionary& source) {
  // Its destructor calls the changed handler when merge raises as well, because part of the source
  // may be in the tree by then.
  struct Changed {
    MailboxBrowser& b;
    ~Changed() {
      if (b._changed) b._changed();
    }
  } changed{*this};
  merge(*_tree, source);
}

// Avoids a clash at the top level by moving the names in question under a folder named after the
// host. With a local mailbox "Active", the server's "Active" becomes "mail.example.org/Active",
// while a "Projects" that is a folder on both sides is merged.
void MailboxBrowser::addMailboxesOfHost(const std::string& host, const MailboxDictionary& source) {
  MailboxDictionary clear, underHost;
  for (const auto& [name, value] : source) {
    auto it = _tree->find(name);
    // The same rule as in merge, but for the top level only; a clash further down still raises
    // there.
    bool clashes = it != _tree->end() && !(it->second.folder && value.folder);
    (clashes ? underHost : clear)[name] = value;
  }
  if (!underHost.empty()) {
    MailboxListEntry folder;
    folder.folder = std::make_shared<MailboxDictionary>(std::move(underHost));
    clear[host] = folder;
  }
  addMailboxes(clear);
}

void MailboxBrowser::selectPath(const std::optional<std::string>& path) { _selected = path; }

// Unlike nodes(), this may list a fault on the calling thread, so it can wait for a server, and an
// exception from the listing reaches the caller. Null means no such entry, a plain folder, or a
// part that a worker is still listing.
std::shared_ptr<Mailbox> MailboxBrowser::mailboxAtPath(const std::string& browserPath) {
  MailboxDictionary* level = _tree.get();
  auto parts = components(browserPath);
  for (size_t i = 0; i < parts.size() && level; ++i) {
    auto it = level->find(parts[i]);
    if (it == level->end()) return nullptr;
    // The last component is answered before its own fault is considered, so looking up a mailbox
    // does not list what lies beneath it.
    if (i + 1 == parts.size()) return it->second.mailbox;
    // A fault a worker lists is not there yet; any other is listed now.
    if (!it->second.folder && it->second.fault && !_listing->pending.count(it->second.fault.get()))
      it->second.folder = std::make_shared<MailboxDictionary>(it->second.fault->mailboxesAtPath(parts[i]));
    level = it->second.folder.get();
  }
  return nullptr;
}

std::shared_ptr<Mailbox> MailboxBrowser::selectedMailbox() {
  if (!_selected) return nullptr;
  return mailboxAtPath(*_selected);
}

// The directory that holds the selected entry: with "Projects/Invoices" selected it is "Projects"
// under the root, and without a selection the root itself. A selected folder gives its parent too,
// which createMailbox corrects.
std::string MailboxBrowser::selectedPath() const {
  if (!_selected) return _root;
  return tq::standardizePath(tq::appendPathComponent(_root, tq::deletingLastPathComponent(*_selected)));
}

std::shared_ptr<Mailbox> MailboxBrowser::createMailbox(const std::string& name) {
  if (name.empty()) return nullptr;
  std::string directory = selectedPath();
  // A selection without a mailbox is a folder, and the new mailbox goes inside it; next to a
  // selected mailbox it becomes a sibling.
  if (_selected && !selectedMailbox()) directory = tq::standardizePath(tq::appendPathComponent(_root, *_selected));
  auto selected = selectedMailbox();
  // Refused without an alert, unlike a creation that fails further down.
  if (selected && !selected->canAdd()) return nullptr;
  try {
    auto created = Mailbox::createMailboxNamedAtPath(name, directory);
    if (!created) {
      alert(tq::stringWithFormat("There was an error creating mailbox %s at path %s", name.c_str(), directory.c_str()));
      return nullptr;
    }
    return created;  // its TQMailboxCreated has rebuilt the tree
  } catch (const tq::TQException& e) {
    alert(tq::stringWithFormat("There was an error creating mailbox %s at path %s : %s", name.c_str(),
                               directory.c_str(), e.reason().c_str()));
    return nullptr;
  }
}

bool MailboxBrowser::deleteSelectedMailbox() {
  auto mailbox = selectedMailbox();
  if (!mailbox || !_selected) return false;
  // A copy, because the deletion can cause a rebuild that clears _selected while the path is still
  // needed for the error text.
  std::string path = *_selected;
  std::string text = tq::localized("Permanently delete mailbox %@?");
  tq::replaceAll(text, "%@", path);
  int answer = tq::ErrorHandler::mainHandler().presenter()->runQuestion(
      tq::localized("Confirm Deletion"), text, tq::localized("Cancel"), tq::localized("Delete"), "");
  if (answer != 0) return false;  // only the alternate button, "Delete", goes on
  // A failed deletion raises to the caller and leaves the selection as it was.
  if (!mailbox->deleteMailbox())
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to delete mailbox: %s", path.c_str());
  _selected.reset();
  // The mailbox posts TQMailboxDeleted; rebuild in case it did not.
  rebuild();
  return true;
}

bool MailboxBrowser::canTransferTo(const std::shared_ptr<Mailbox>& destination, const RepositoryViewer* from) {
  if (!destination || !from || !destination->isTransferDestination()) return false;
  if (!destination->isRepositoryInitialized()) return true;  // never opened: always another one
  // Compares the repository objects, not paths or names, so the viewer's own mailbox is refused as
  // a destination.
  return destination->repository() != from->repository();
}

bool MailboxBrowser::transferMessages(RepositoryViewer& from, std::shared_ptr<Mailbox> destination) {
  if (!destination) destination = selectedMailbox();
  // The raises below are caught at the end of this method, so a missing destination, the same
  // mailbox and a refused transfer all reach the user as one kind of alert.
  try {
    if (!destination)
      tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                             "MailboxController", "transferMessages:", "mailbox", __FILE__, __LINE__);
    auto indices = from.selectedIndices();
    // Nothing selected is no error and shows no alert, but this is asked only after the
    // destination is known to exist.
    if (indices.empty()) return false;
    if (!canTransferTo(destination, &from))
      tq::TQException::raise(tq::kInternalInconsistencyException, "%s", "the messages are already in that mailbox");
    if (!destination->repository()->transferMessagesAtIndicesFromRepository(indices, *from.repository()))
      tq::TQException::raise(tq::kInternalInconsistencyException, "%s", "the destination refused them");
    return true;
  } catch (const tq::TQException& e) {
    alert(tq::stringWithFormat("There was an error transferring messages: %s", e.reason().c_str()));
    return false;
  }
}

size_t MailboxBrowser::unreadCount(Mailbox& mailbox) {
  try {
    // Asks for the repository of a mailbox that may not have been opened yet, so the failure to
    // open it has to be caught here as well.
    auto repo = mailbox.repository();
    return repo ? repo->unreadCount() : 0;
  } catch (const tq::TQException&) {
    return 0;  // a mailbox that cannot be read shows no count
  }
}

void MailboxBrowser::alert(const std::string& text) {
  tq::ErrorHandler::mainHandler().presenter()->showAlert(tq::ProcessInfo::processName(), text);
}

}  // namespace mirabox
