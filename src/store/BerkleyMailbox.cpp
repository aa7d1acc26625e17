// BerkleyMailbox: the registry, opening under the lock with the user's
// choice, and deleting the mailbox's directory entry by entry under
// directory descriptors.
#include "store/BerkleyMailbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileDescriptor.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

// Function-local statics are built on first use, so the registry and factory work whatever order
// other files' globals are initialized in. This mutex is not recursive: code holding it must not
// call registerMailbox, unregisterMailbox or the lookups.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// The mailbox by path, held without ownership, with its address so that a
// mailbox going away finds its own entry without taking a reference (which,
// released under the registry's mutex, could end the very mailbox there).
struct Registered {
  std::weak_ptr<BerkleyMailbox> mailbox;
  // Compared, never dereferenced: by the time a destructor runs, the weak pointer has expired and
  // can no longer tell which mailbox the entry was for.
  const BerkleyMailbox* address;
};
std::map<std::string, Registered>& registry() {
  static std::map<std::string, Registered> r;
  return r;
}
std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}
BerkleyMailbox::ViewerFactory& factory() {
  static BerkleyMailbox::ViewerFactory f;
  return f;
}

// The text with each "%@" replaced by the next value (the values are shown
// as they are, never read as a format).
std::string filled(std::string text, const std::vector<std::string>& values) {
  // Searching resumes after the inserted value, so a "%@" inside a title stays as text: "%@ by %@"
  // with "a%@" and "b" becomes "a%@ by %@", the search goes on from 3, and the result is "a%@ by
  // b". Surplus values are dropped and surplus placeholders stay.
  size_t at = 0;
  for (const auto& value : values) {
    at = text.find("%@", at);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

// Removes name in the directory parent, and everything under it when it is
// a directory; a symbolic link is removed itself, never followed.
bool removeTreeAt(int parent, const char* name) {
  // An entry that is already gone counts as removed, so something else deleting the same files
  // meanwhile does not make the whole removal fail.
  struct stat st;
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  // O_NOFOLLOW repeats the link check at the moment of opening: if the directory was swapped for a
  // symbolic link after fstatat, the open fails instead of leading outside the tree.
  tq::FileDescriptor fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return false;
  // closedir will close the descriptor; without the release it would be closed twice.
  fd.release();  // the listing owns it now
  bool ok = true;
  // The names are gathered before anything is removed, because readdir makes no promise about
  // entries that change while a listing is under way.
  std::vector<std::string> entries;
  while (struct dirent* e = ::readdir(dir)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") entries.push_back(entry);
  }
  // The call stands before "&& ok" so that the remaining entries are still tried after one has
  // failed. Each level of nesting keeps one descriptor open during its recursion.
  for (const auto& entry : entries) ok = removeTreeAt(::dirfd(dir), entry.c_str()) && ok;
  ::closedir(dir);
  return ok && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// True only when the holder is surely gone. A process on another host can't be tested, a pid of 0
// or below would address process groups, and one above INT_MAX would change value in the cast.
bool holderIsDeadOnThisHost(const std::string& host, int64_t pid) {
  if (host != tq::ProcessInfo::hostName() || pid <= 0 || pid > INT_MAX || pid == getpid()) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means the process runs under
  // another user, so only ESRCH counts as dead.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

BerkleyMailbox::BerkleyMailbox(std::string path) : _path(tq::standardizePath(path)) {
  _mailboxLock = MailboxLock::forMailbox(_path);
  _lock = _mailboxLock->lockFile();
  _lock->setTimeout(100);
}

BerkleyMailbox::~BerkleyMailbox() {
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  unregisterMailbox(*this);
}

std::shared_ptr<BerkleyMailbox> BerkleyMailbox::mailboxWithPath(const std::string& mailboxFilePath) {
  std::string path = tq::standardizePath(mailboxFilePath);
  // Declared before the guard so that it is destroyed after the mutex is released; were it the
  // last reference, the destructor would take the same mutex again in unregisterMailbox.
  std::shared_ptr<BerkleyMailbox> found;
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(path);
  if (it != registry().end()) found = it->second.mailbox.lock();
  if (found) return found;
  // Built while the mutex is held, so two threads asking for one path can't each make a mailbox.
  // The constructor therefore must not use the registry. An expired entry is simply overwritten.
  auto mailbox = std::make_shared<BerkleyMailbox>(path);
  registry()[path] = Registered{mailbox, mailbox.get()};
  return mailbox;
}

std::shared_ptr<BerkleyMailbox> BerkleyMailbox::cachedMailboxWithPath(const std::string& path) {
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(tq::standardizePath(path));
  return it == registry().end() ? nullptr : it->second.mailbox.lock();
}

void BerkleyMailbox::registerMailbox(const std::shared_ptr<BerkleyMailbox>& mailbox) {
  std::lock_guard<std::mutex> g(registryMutex());
  registry()[mailbox->path()] = Registered{mailbox, mailbox.get()};
}

void BerkleyMailbox::unregisterMailbox(const BerkleyMailbox& mailbox) {
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(mailbox.path());
  if (it == registry().end()) return;
  // A mailbox being destroyed may find that a successor has already taken its path; the address
  // then differs, the successor is alive, and its entry stays.
  if (it->second.address == &mailbox || it->second.mailbox.expired()) registry().erase(it);
}

std::shared_ptr<BerkleyMailbox> BerkleyMailbox::activeMailbox(std::string* reason) {
  auto mailbox = createMailboxNamed("Active", reason);
  static std::once_flag observing;
  // The once flag is used up only when a mailbox was obtained, so after a failed call a later one
  // can still register the observer.
  if (mailbox)
    std::call_once(observing, [weak = std::weak_ptr<BerkleyMailbox>(mailbox)] {
      static int observer;
      tq::NotificationCenter::defaultCenter().addObserver(&observer, "TQMailFetched", nullptr,
                                                          [weak](const tq::Notification& n) {
                                                            if (auto m = weak.lock()) m->incorporateNewMail(n);
                                                          });
    });
  return mailbox;
}

std::shared_ptr<BerkleyMailbox> BerkleyMailbox::draftsMailbox() { return createMailboxNamed("Drafts"); }

std::shared_ptr<BerkleyMailbox> BerkleyMailbox::outgoingMailbox() { return createMailboxNamed("Outgoing"); }

void BerkleyMailbox::setViewerFactory(ViewerFactory f) {
  std::lock_guard<std::mutex> g(factoryMutex());
  factory() = std::move(f);
}

std::string BerkleyMailbox::title() const {
  // The name comes from the enclosing directory: "/home/u/Active.mbox/mbox" gives "Active.mbox",
  // then "Active".
  return tq::deletingPathExtension(tq::lastPathComponent(tq::deletingLastPathComponent(_path)));
}

bool BerkleyMailbox::isIncomingDestination() const {
  return tq::hasSuffix(tq::deletingLastPathComponent(_path), "Active.mbox");
}

std::shared_ptr<CachedBerkleyMessageRepository> BerkleyMailbox::cachedRepository() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_repository) _repository = CachedBerkleyMessageRepository::repositoryWithPath(_path);
  return _repository;
}

std::shared_ptr<MessageRepository> BerkleyMailbox::repository() { return cachedRepository(); }

// Asks without creating, unlike cachedRepository(), which makes the repository on first use.
bool BerkleyMailbox::isRepositoryInitialized() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _repository != nullptr;
}

std::shared_ptr<MailboxViewer> BerkleyMailbox::viewer() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_viewer) {
    ViewerFactory make;
    {
      std::lock_guard<std::mutex> f(factoryMutex());
      // The factory is copied and then called outside its mutex, so it may itself call
      // setViewerFactory. With no factory the viewer stays null and is tried again next time.
      make = factory();
    }
    if (make) _viewer = make(*this);
  }
  return _viewer;
}

bool BerkleyMailbox::open() {
  // The mutex has to be recursive, since viewer() takes it again below.
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_mailboxLock->lockForOpen(false)) {
    std::string host = _lock->lockingHost(), user = _lock->lockingUser();
    int64_t pid = _lock->lockingProcess();
    auto& alerts = tq::ErrorHandler::mainHandler();
    if (holderIsDeadOnThisHost(host, pid)) {
      std::string text = filled(tq::localized("The mailbox %@ is locked by %@ on host %@, by a process that no longer "
                                              "runs.  Break the lock and open the mailbox?"),
                                {title(), user, host});
      int answer = alerts.requestResponseForError("", tq::localized("Open"), text, tq::localized("Don't Open"),
                                                  tq::localized("Break Lock"), "");
      // Only the answer 0 goes on, and the forced attempt is made only then; it can still fail,
      // which leaves the mailbox unopened.
      if (answer != 0 || !_mailboxLock->lockForOpen(true)) return false;
    } else {
      std::string text = filled(tq::localized("The mailbox %@ is currently locked by %@ on host %@.  If you open a "
                                              "mailbox that already is in use, you may damage its contents."),
                                {title(), user, host});
      int answer = alerts.requestResponseForError("", tq::localized("Open"), text, tq::localized("Don't Open"),
                                                  tq::localized("Open Anyway"), "");
      if (answer != 0) return false;
      _openWithoutLock = true;
      // Here the mailbox is used with no lock held; the mark lasts until unlockMailbox or
      // deleteMailbox clears it.
      _mailboxLock->setUsedWithoutLock(true);
    }
  }
  if (auto v = viewer()) {
    // open() may be called repeatedly for a mailbox already showing; the flag keeps a second
    // observer from being added.
    if (!_registered) {
      _registered = true;
      std::weak_ptr<Mailbox> weak = weak_from_this();
      tq::NotificationCenter::defaultCenter().addObserver(this, kMailboxViewerWillCloseNotification, v.get(),
                                                          [weak](const tq::Notification& n) {
                                                            if (auto m = std::static_pointer_cast<BerkleyMailbox>(
                                                                    weak.lock()))
                                                              m->unlockMailbox(n);
                                                          });
    }
    v->display();
  }
  return true;
}

// Undoes either outcome of open(), the lock taken or the choice to go on without one.
void BerkleyMailbox::unlockMailbox(const tq::Notification&) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  _mailboxLock->unlockWhenIdle();
  _mailboxLock->setUsedWithoutLock(false);
  _openWithoutLock = false;
}

bool BerkleyMailbox::deleteMailbox() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  // The whole enclosing directory goes, not just the file at _path: for "/home/u/Old.mbox/mbox"
  // the parent "/home/u" is opened and "Old.mbox" is removed from it.
  std::string directory = tq::deletingLastPathComponent(_path);
  std::string parent = tq::deletingLastPathComponent(directory);
  std::string name = tq::lastPathComponent(directory);
  tq::FileDescriptor fd(::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  bool removed = removeTreeAt(fd.get(), name.c_str());
  fd.reset();
  // On failure the viewer, lock, repository and registry entry are left as they were, though
  // entries already removed are not restored.
  if (!removed) {
    TQ_LOG_ERROR("BerkleyMailbox", "Unable to delete the mailbox %s", directory.c_str());
    return false;
  }
  if (_viewer) _viewer->close();
  _viewer.reset();
  _mailboxLock->unlockWhenIdle();
  _mailboxLock->setUsedWithoutLock(false);
  _repository.reset();
  // Posted while the mailbox is still registered, so observers can find it by path; afterwards the
  // same path yields a new mailbox, even if someone still holds this one.
  tq::NotificationCenter::defaultCenter().post(kMailboxDeletedNotification, this);
  unregisterMailbox(*this);
  return true;
}

}  // namespace mirabox
