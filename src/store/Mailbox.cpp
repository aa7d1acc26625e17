// Mailbox: the mailbox directory, creating mailboxes under directory
// descriptors (no link is followed below the mailbox directory) and listing
// the directory tree.
#include "store/Mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PlistValue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "store/MailboxName.h"

namespace mirabox {
namespace {

// Keeps the process-wide mailbox directory, turns checked names into mailbox files on disk, and
// walks a directory tree into a dictionary of mailboxes and folders. Creating and listing both end
// in makeLocalMailbox, which calls the registered maker, so setLocalMailboxMaker has to run before
// either of them reaches a mailbox. The directory path is static state guarded by pathMutex and
// filled on first use. The instance operations here just raise; a subclass overrides them.
std::mutex& pathMutex() {
  static std::mutex m;
  return m;
}
std::string& rootPath() {
  static std::string path;
  return path;
}

// The directory name under parent, made when missing and opened without
// following a link.
bool openSubdirectory(int parent, const std::string& name, tq::FileDescriptor& out) {
  // EEXIST is accepted because the openat below decides whether what stands there will do:
  // O_DIRECTORY refuses a file and O_NOFOLLOW refuses a link.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return false;
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out = tq::FileDescriptor(fd);
  return true;
}

Mailbox::LocalMailboxMaker& localMailboxMaker() {
  static Mailbox::LocalMailboxMaker maker;
  return maker;
}

Mailbox::LocalMailbox makeLocalMailbox(const std::string& mailboxFilePath) {
  auto& maker = localMailboxMaker();
  // An empty std::function would throw std::bad_function_call when called; this raises an
  // exception that names the mailbox instead.
  if (!maker)
    tq::TQException::raise(tq::kInternalInconsistencyException, "No maker of local mailboxes is registered (for %s)",
                           mailboxFilePath.c_str());
  return maker(mailboxFilePath);
}

// Fills out with the entries of directory and calls itself for plain folders, passing the same
// incoming and visited down so that they cover the whole tree. A directory that cannot be examined
// or read leaves out as it is.
void listInto(const std::string& directory, MailboxDictionary& out, std::shared_ptr<BerkleyMailbox>* incoming,
              std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat st;
  // stat follows links, so a linked folder is listed too, and a link back to a parent would
  // recurse without end. The device and inode pair stops that: a directory met a second time adds
  // nothing, and its entry stays an empty folder.
  if (::stat(directory.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) return;
  auto names = tq::FileManager::directoryContents(directory);
  if (!names) return;
  for (const auto& name : *names) {
    std::string full = tq::appendPathComponent(directory, name);
    bool isDirectory = false;
    if (!tq::FileManager::fileExists(full, &isDirectory) || !isDirectory) continue;
    MailboxListEntry entry;
    std::string key = name;
    // "Work.mbox" becomes the key "Work" with the mailbox file Work.mbox/mbox. Such a directory is
    // not descended into.
    if (tq::pathExtension(name) == "mbox") {
      auto made = makeLocalMailbox(tq::appendPathComponent(full, "mbox"));
      if (incoming && made.incoming) *incoming = made.berkley;
      entry.mailbox = made.mailbox;
      key = tq::deletingPathExtension(name);
    } else {
      entry.folder = std::make_shared<MailboxDictionary>();
      listInto(full, *entry.folder, incoming, visited);
    }
    out[key] = std::move(entry);
  }
}

}  // namespace

Mailbox::~Mailbox() = default;

// Does not return, which is why the bool and pointer operations below need no return statement.
// className is virtual, so the message names the subclass that lacks the operation if that
// subclass overrides className.
void Mailbox::subclassResponsibility(const char* operation) const {
  tq::TQException::raise(tq::kInternalInconsistencyException, "-[%s %s]: subclass responsibility", className(),
                         operation);
}

bool Mailbox::open() { subclassResponsibility("open"); }
bool Mailbox::deleteMailbox() { subclassResponsibility("delete"); }
bool Mailbox::canDelete() { subclassResponsibility("canDelete"); }
bool Mailbox::canAdd() { subclassResponsibility("canAdd"); }
bool Mailbox::isTransferDestination() { subclassResponsibility("isTransferDestination"); }
std::shared_ptr<MessageRepository> Mailbox::repository() { subclassResponsibility("repository"); }
bool Mailbox::isRepositoryInitialized() { subclassResponsibility("isRepositoryInitialized"); }

std::string Mailbox::mailboxPath() {
  {
    std::lock_guard<std::mutex> g(pathMutex());
    // The mutex is let go before the defaults are read, so it is not held during calls into other
    // classes.
    if (!rootPath().empty()) return rootPath();
  }
  std::string home = tq::ProcessInfo::homeDirectory();
  std::string computed = tq::standardizePath(tq::appendPathComponent(home, "Mailboxes"));
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  // The computed path is registered as the fallback for the key, so a value set by the user is
  // what stringForKey answers. An empty setting counts as none.
  defaults.registerDefaults({{kMailboxesDirectoryKey, tq::PlistValue(computed)}});
  std::string inEffect = defaults.stringForKey(kMailboxesDirectoryKey).value_or(computed);
  if (inEffect.empty()) inEffect = computed;
  inEffect = tq::standardizePath(tq::expandingTilde(inEffect, home));
  std::lock_guard<std::mutex> g(pathMutex());
  // Tested again because another thread may have stored a path since the first look. Whichever was
  // stored first stays, including one from setMailboxPath, and both callers get the same answer.
  if (rootPath().empty()) rootPath() = inEffect;
  return rootPath();
}

void Mailbox::setMailboxPath(const std::string& path) {
  std::lock_guard<std::mutex> g(pathMutex());
  rootPath() = tq::standardizePath(path);
}

void Mailbox::resetMailboxPath() {
  std::lock_guard<std::mutex> g(pathMutex());
  rootPath().clear();
}

std::shared_ptr<BerkleyMailbox> Mailbox::createMailboxNamed(const std::string& name, std::string* reason) {
  return createMailboxNamedAtPath(name, mailboxPath(), reason);
}

// Works on names alone and creates nothing. "Projects/Invoices" gives Projects/Invoices.mbox/mbox
// under the mailbox directory: every part but the last is a folder, and the last one gets the
// extension.
std::optional<std::string> Mailbox::mailboxFilePathForName(const std::string& name, std::string* reason) {
  auto parts = MailboxName::components(name, reason);
  if (parts.empty()) return std::nullopt;
  std::string path = mailboxPath();
  for (size_t i = 0; i + 1 < parts.size(); ++i) path = tq::appendPathComponent(path, parts[i]);
  path = tq::appendPathComponent(path, parts.back() + ".mbox");
  return tq::appendPathComponent(path, "mbox");
}

// Walks from directory to the mailbox's own directory one descriptor at a time, then opens the
// "mbox" found there or creates it. Expected failures go through fail, which fills *reason if
// there is one and answers null; an unwritable mailbox directory raises.
std::shared_ptr<BerkleyMailbox> Mailbox::createMailboxNamedAtPath(const std::string& name, const std::string& directory,
                                                                  std::string* reason) {
  std::string why;
  auto fail = [&](std::string text) -> std::shared_ptr<BerkleyMailbox> {
    if (reason) *reason = std::move(text);
    return nullptr;
  };
  // What stands at path where a directory is wanted.
  auto notADirectory = [](const std::string& path, int error) {
    struct stat st;
    // lstat and not stat, so that a link in the way is reported as not being a directory, in line
    // with the O_NOFOLLOW that refused it.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return tq::stringWithFormat("%s is not a directory", path.c_str());
    return tq::stringWithFormat("Unable to make the directory %s: %s", path.c_str(), strerror(error));
  };
  auto parts = MailboxName::components(name, &why);
  if (parts.empty()) {
    TQ_LOG_ERROR("Mailbox", "%s", why.c_str());
    return fail(why);
  }
  if (!tq::FileManager::createDirectoryWithPath(directory)) {
    // Saved at once, since the calls that follow may change errno.
    int e = errno;
    std::string standardized = tq::standardizePath(directory);
    // The first component on the way that is not a directory.
    std::string at = !standardized.empty() && standardized.front() == '/' ? "" : ".";
    // For /a/b/c where b is a file, at grows to "/a", then "/a/b", and stops there, so the message
    // names b and not the whole path.
    for (const auto& part : tq::split(standardized, '/')) {
      if (part.empty()) continue;
      at += "/" + part;
      struct stat st;
      if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    }
    return fail(notADirectory(at, e));
  }
  // Opened without O_NOFOLLOW: the starting directory may itself be a link, while the steps below
  // it may not.
  tq::FileDescriptor current(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return fail(notADirectory(directory, errno));
  std::string path = tq::standardizePath(directory);
  // Every folder is opened relative to the descriptor of the one before, so renaming or replacing
  // a parent meanwhile cannot lead the walk elsewhere. path follows in step for the messages and
  // for the maker.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    tq::FileDescriptor next;
    if (!openSubdirectory(current.get(), parts[i], next)) {
      int e = errno;
      TQ_LOG_ERROR("Mailbox", "Unable to make the folder %s in %s: %s", parts[i].c_str(), path.c_str(), strerror(e));
      return fail(notADirectory(tq::appendPathComponent(path, parts[i]), e));
    }
    current = std::move(next);
    path = tq::appendPathComponent(path, parts[i]);
  }
  std::string mailboxDirectory = parts.back() + ".mbox";
  tq::FileDescriptor box;
  if (!openSubdirectory(current.get(), mailboxDirectory, box)) {
    int e = errno;
    TQ_LOG_ERROR("Mailbox", "Unable to make the mailbox %s in %s: %s", mailboxDirectory.c_str(), path.c_str(),
                 strerror(e));
    return fail(notADirectory(tq::appendPathComponent(path, mailboxDirectory), e));
  }
  path = tq::appendPathComponent(tq::appendPathComponent(path, mailboxDirectory), "mbox");
  auto openExisting = [&](const struct stat& st) -> std::shared_ptr<BerkleyMailbox> {
    if (S_ISDIR(st.st_mode)) return fail(tq::stringWithFormat("%s is a directory, not a mailbox file", path.c_str()));
    // Only a regular file, or a link to one of the user's own.
    if (!tq::FileDescriptor(tq::FileManager::openMailboxFile(path, O_RDONLY, 0, &why))) return fail(why);
    return makeLocalMailbox(path).berkley;
  };
  struct stat st;
  // Without following links, even a dangling link counts as existing and goes to openExisting
  // instead of being created through.
  if (::fstatat(box.get(), "mbox", &st, AT_SYMLINK_NOFOLLOW) == 0) return openExisting(st);
  // O_EXCL makes creation fail if the name has appeared since the fstatat, so a file made by
  // someone else is not mistaken for a new one.
  tq::FileDescriptor fd(::openat(box.get(), "mbox", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Another process made it in the meantime: it is opened as it stands.
  if (!fd && errno == EEXIST && ::fstatat(box.get(), "mbox", &st, AT_SYMLINK_NOFOLLOW) == 0) return openExisting(st);
  if (!fd) return fail(tq::stringWithFormat("Unable to create the mailbox file %s: %s", path.c_str(), strerror(errno)));
  // The umask can take bits away from the mode given to openat; fchmod sets exactly 0600. A
  // failure is logged and the mailbox is still used.
  if (::fchmod(fd.get(), 0600) != 0) TQ_LOG_ERROR("Mailbox", "Unable to set permissions on mailbox: %s", path.c_str());
  fd.reset();
  // Asks about the directory, not the file, because the lock file and table of contents are made
  // beside "mbox". AT_EACCESS tests the effective user, the one that file operations run as.
  if (::faccessat(box.get(), ".", W_OK, AT_EACCESS) != 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Mailbox is not writable: %s", path.c_str());
  auto mailbox = makeLocalMailbox(path).berkley;
  // Posted just for a file made by this call; the paths through openExisting have returned before
  // this point.
  tq::NotificationCenter::defaultCenter().post(kMailboxCreatedNotification, mailbox.get());
  return mailbox;
}

MailboxDictionary Mailbox::mailboxesAtPath(const std::string& directory, std::shared_ptr<BerkleyMailbox>* incoming) {
  MailboxDictionary out;
  // A new set for each listing, so directories seen by an earlier call are listed again.
  std::set<std::pair<dev_t, ino_t>> visited;
  listInto(directory, out, incoming, visited);
  return out;
}

void Mailbox::setLocalMailboxMaker(LocalMailboxMaker maker) { localMailboxMaker() = std::move(maker); }

}  // namespace mirabox
