/*
 * Stores attachments as files and folders in a private directory and remembers which path belongs
 * to which part of which message. A file arrives through a Writer: its bytes go to a temporary
 * file in the target directory, and commit gives it the first free numbered name and then calls
 * back to record the path. Folders are created under their final name directly. _lock guards the
 * directory path and the records, while the number hints and the naming failures are shared by the
 * whole process under locks of their own. record() takes _lock itself, so it must be called
 * without it.
 */
#include "store/AttachmentRegistry.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "message/Header.h"

namespace mirabox {
namespace {

constexpr const char* kClassName = "AttachmentRegistry";
constexpr const char* kProcessWillTerminate = "TQProcessWillTerminate";
constexpr size_t kMaximumNameLength = 255;
constexpr size_t kWriteBufferSize = 1 << 16;
// One more than the highest number a name is given ("name-999999.ext");
// past it a name is refused, and the refusal is kept for takeNamingFailures.
constexpr unsigned kMaximumNumber = 1000000;
// An exclusive bound, atomic because setNumberLimit may change it while other threads are naming
// files.
std::atomic<unsigned> gNumberLimit{kMaximumNumber};

std::atomic<unsigned> gFileNameCounter{0};
std::atomic<unsigned> gTemporaryCounter{0};

// A name the caller made safe must still be one plain entry of the
// directory; anything else is refused rather than repaired here.
bool isPlainEntryName(std::string_view name) {
  // The length is counted in bytes, as the file system counts it, not in characters.
  if (name.empty() || name == "." || name == ".." || name.size() > kMaximumNameLength) return false;
  // A slash would lead into another directory. A NUL would cut the name short where it is passed
  // on as a C string, so that "a\0b" would create "a".
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Cuts at most n bytes without splitting a UTF-8 sequence.
std::string_view cutToBoundary(std::string_view s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // The loop above steps back while the first byte cut off is a continuation byte. Cutting "aéb"
  // (bytes 61 C3 A9 62) at 2 finds A9 there, moves to 1, and yields "a" instead of half a
  // character.
  return s.substr(0, n);
}

// "name-N.ext" (N >= 1), kept within the longest file name.
std::string numberedName(std::string_view name, unsigned n) {
  // Number 0 stands for the name as given, so that a search starting at 0 tries the plain name
  // first.
  if (n == 0) return std::string(name);
  size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".profile" becomes ".profile-1".
  // Only the last dot counts, so "a.tar.gz" becomes "a.tar-1.gz".
  bool hasExtension = dot != std::string_view::npos && dot != 0;
  std::string_view stem = hasExtension ? name.substr(0, dot) : name;
  std::string_view ext = hasExtension ? name.substr(dot) : std::string_view();
  std::string suffix = tq::stringWithFormat("-%u", n);
  // An extension so long that no byte would be left for the stem is dropped; room is therefore at
  // least 1 and the subtraction below cannot wrap.
  if (ext.size() + suffix.size() >= kMaximumNameLength) ext = {};
  // For "report.pdf" with n = 2 the room is 255 - 2 - 4 = 249 bytes, so the stem is kept whole and
  // the result is "report-2.pdf".
  size_t room = kMaximumNameLength - suffix.size() - ext.size();
  return std::string(cutToBoundary(stem, room)) + suffix + std::string(ext);
}

// The next number to try for each name in each directory, so that many
// files of one name are numbered in one pass instead of each trying every
// taken number from the start again. A hint only ever skips numbers that
// were taken; a directory emptied forgets its hints and those of the
// folders that were inside it (a folder made again there starts afresh).
class NumberHints {
 public:
  static NumberHints& shared() {
    static NumberHints* hints = new NumberHints();  // used by destructors until the end
    return *hints;
  }
  unsigned next(const std::string& directory, std::string_view name) {
    std::lock_guard<std::mutex> guard(_lock);
    auto d = _next.find(directory);
    // With no hint the search starts at 0, the plain name.
    if (d == _next.end()) return 0;
    auto n = d->second.find(std::string(name));
    return n == d->second.end() ? 0 : n->second;
  }
  void taken(const std::string& directory, std::string_view name, unsigned number) {
    std::lock_guard<std::mutex> guard(_lock);
    unsigned& next = _next[directory][std::string(name)];
    // Only ever raises the hint: if one thread reports 4 and a slower one then reports 2, the next
    // number stays 5.
    if (number + 1 > next) next = number + 1;
  }
  // Erases the directory's own key and those below it. Siblings can sort in between, as "-" comes
  // before "/": with "/t/1", "/t/1-b" and "/t/1/c", forgetting "/t/1" has to step over the second
  // key to reach the third. So the loop may stop only at a key that no longer starts with the
  // path.
  void forget(const std::string& directory) {
    std::lock_guard<std::mutex> guard(_lock);
    const std::string inside = directory + "/";
    for (auto it = _next.lower_bound(directory); it != _next.end();) {
      if (it->first == directory || it->first.compare(0, inside.size(), inside) == 0)
        it = _next.erase(it);
      else if (it->first > directory && it->first.compare(0, directory.size(), directory) != 0)
        break;  // past every key that starts with the directory's path
      else
        ++it;
    }
  }

 private:
  std::mutex _lock;
  // Directory path, then the name as asked for, then the next number to try.
  std::map<std::string, std::map<std::string, unsigned>> _next;
};

std::mutex& failuresLock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& namingFailures() {
  static auto* failures = new std::vector<std::string>();
  return *failures;
}

std::string noFreeName(const std::string& directory, std::string_view name) {
  // The limit is exclusive, so the highest number tried is one less.
  std::string text = tq::stringWithFormat("%s: no free name for %s (every number up to %u is taken)", directory.c_str(),
                                          std::string(name).c_str(), gNumberLimit.load() - 1);
  std::lock_guard<std::mutex> guard(failuresLock());
  // Keeps at most 100 texts until takeNamingFailures collects them; the caller gets its own text
  // even when the list is full.
  if (namingFailures().size() < 100) namingFailures().push_back(text);
  return text;
}

bool existsAt(int dirfd, const std::string& name) {
  struct stat st;
  // Links are not followed, so a symbolic link whose target is gone still counts as a taken name.
  return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int openDirectory(const std::string& path, std::string* error) {
  // Fails when the last part of the path is a symbolic link or not a directory. Later calls work
  // relative to the descriptor, so they stay in this directory even if its path is renamed. The
  // caller has to close the descriptor.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && error) *error = tq::stringWithFormat("%s: %s", path.c_str(), strerror(errno));
  return fd;
}

// Signal 0 checks without sending anything. EPERM means that the process exists but belongs to
// another user. Zero and negative numbers are excluded because kill would take them as process
// groups.
bool processIsAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Removes the attachment directories of Mirabox processes that ended
// without emptying theirs.
void sweepAbandonedDirectories(const std::string& parent) {
  auto names = tq::FileManager::directoryContents(parent);
  if (!names) return;
  for (const auto& name : *names) {
    // Only names made of digits can be process directories. Up to nine digits, at most 999999999,
    // always fit a pid_t, so neither stol nor the cast can overflow.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid() || processIsAlive(pid)) continue;
    tq::FileManager::removeFile(tq::appendPathComponent(parent, name));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The registry.

std::string AttachmentRegistry::defaultAttachmentPath() {
  std::string parent = tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(), "attachments");
  // One directory per process, named by its pid; sweepAbandonedDirectories relies on this form to
  // tell whose directory it is.
  return tq::appendPathComponent(parent, tq::stringWithFormat("%d", static_cast<int>(getpid())));
}

AttachmentRegistry& AttachmentRegistry::defaultRegistry() {
  // Built once and never deleted, so it stays usable during static destruction. Since its own
  // destructor therefore does not run, the Flusher below empties the directory at exit.
  static AttachmentRegistry* registry = [] {
    std::string path = defaultAttachmentPath();
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(path));
    sweepAbandonedDirectories(tq::deletingLastPathComponent(path));
    auto* r = new AttachmentRegistry(path);
    r->_removeDirectoryOnDestruction = true;
    return r;
  }();
  // Emptied when the process ends normally, whatever path it took.
  static struct Flusher {
    ~Flusher() {
      registry->flushAttachments();
      // rmdir removes only an empty directory, so if a file could not be deleted, the directory
      // stays as well.
      rmdir(registry->attachmentPath().c_str());
    }
  } flusher;
  return *registry;
}

AttachmentRegistry::AttachmentRegistry(const std::string& attachmentPath) {
  tq::NotificationCenter::defaultCenter().addObserver(this, kProcessWillTerminate, nullptr,
                                                      [this](const tq::Notification&) { flushAttachments(); });
  try {
    setAttachmentPath(attachmentPath);
  } catch (...) {
    // The destructor does not run when a constructor throws. Without this the notification center
    // would keep a callback to an object that no longer exists.
    tq::NotificationCenter::defaultCenter().removeObserver(this);
    throw;
  }
}

AttachmentRegistry::~AttachmentRegistry() {
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  flushAttachments();
  if (_removeDirectoryOnDestruction) rmdir(_attachmentPath.c_str());
}

void AttachmentRegistry::setAttachmentPath(const std::string& path) {
  // The old directory is emptied first, even if the new one then proves unusable. In that case the
  // exception leaves _attachmentPath as it was, because it is assigned last.
  flushAttachments();
  std::string standardized = tq::standardizePath(path);
  if (standardized.empty() || !tq::FileManager::createDirectoryWithPath(standardized))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create attachment path: %s",
                           standardized.c_str());
  // The directory itself must be a real directory of ours: a symbolic link
  // put in its place would send every attachment elsewhere.
  struct stat st;
  // lstat examines the entry itself, so a link to a proper directory is refused too, as is a
  // directory owned by another user.
  if (lstat(standardized.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create attachment path: %s",
                           standardized.c_str());
  // Compared with all twelve mode bits, so a set-group-ID or sticky bit also leads to a chmod. A
  // failure here is only logged; the directory is still used.
  if ((st.st_mode & 07777) != 0700 && chmod(standardized.c_str(), 0700) != 0)
    TQ_LOG_ERROR(kClassName, "Unable to set permissions on attachment directory: %s", standardized.c_str());
  if (access(standardized.c_str(), W_OK | X_OK) != 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Attachment directory not writable: %s",
                           standardized.c_str());
  std::lock_guard<std::mutex> guard(_lock);
  _attachmentPath = standardized;
}

std::string AttachmentRegistry::attachmentPath() const {
  std::lock_guard<std::mutex> guard(_lock);
  return _attachmentPath;
}

bool AttachmentRegistry::OwnerLess::operator()(const OwnerKey& a, const OwnerKey& b) const {
  // The repository decides first; messages are compared only within the same one.
  if (a.repository != b.repository) return a.repository < b.repository;
  // Ordered by the header's control block, which an entry keeps alive (as a
  // weak reference) so that a later header can never take its place.
  return a.message.owner_before(b.message);
}

AttachmentRegistry::OwnerKey AttachmentRegistry::keyFor(const AttachmentOwner& owner) {
  return OwnerKey{owner.repository, owner.message};
}

// The caller must hold _lock. Taking it here would deadlock, since writerForPart and folderForPart
// call this while already holding it.
std::optional<std::string> AttachmentRegistry::recordedPathLocked(const AttachmentOwner& owner,
                                                                  std::string_view part) const {
  auto it = _registry.find(keyFor(owner));
  if (it == _registry.end()) return std::nullopt;
  auto p = it->second.find(part);
  if (p == it->second.end()) return std::nullopt;
  return p->second.path;
}

std::optional<std::string> AttachmentRegistry::attachmentPathForPart(const AttachmentOwner& owner,
                                                                     std::string_view part) const {
  std::lock_guard<std::mutex> guard(_lock);
  // Answers from the record alone, without a look at the disk; the file may have been flushed
  // since.
  return recordedPathLocked(owner, part);
}

std::optional<std::string> AttachmentRegistry::attachmentPathForMessageFilename(const AttachmentOwner& owner,
                                                                                std::string_view filename) const {
  std::lock_guard<std::mutex> guard(_lock);
  auto it = _registry.find(keyFor(owner));
  if (it == _registry.end()) return std::nullopt;
  for (const auto& [part, entry] : it->second)
    if (tq::equalsIgnoringCase(entry.filename, filename)) return entry.path;
  return std::nullopt;
}

void AttachmentRegistry::record(const AttachmentOwner& owner, std::string_view part, std::string_view filename,
                                const std::string& path) {
  std::lock_guard<std::mutex> guard(_lock);
  // A second record for the same part replaces the first, as happens when a flushed attachment is
  // written again.
  _registry[keyFor(owner)][std::string(part)] = Entry{std::string(filename), path};
}

void AttachmentRegistry::registerAttachmentPath(const std::string& path, const AttachmentOwner& owner,
                                                std::string_view part, std::string_view filename) {
  record(owner, part, filename, path);
}

// A null result has two meanings: the part already has a file, and then *existingPath is set, or
// opening failed, and then *error is set. A record whose file has vanished is ignored and a new
// writer is made.
std::unique_ptr<AttachmentRegistry::Writer> AttachmentRegistry::writerForPart(const AttachmentOwner& owner,
                                                                              std::string_view part,
                                                                              std::string_view filename,
                                                                              std::string* existingPath,
                                                                              std::string* error) {
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (auto recorded = recordedPathLocked(owner, part)) {
      struct stat st;
      if (lstat(recorded->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (existingPath) *existingPath = *recorded;
        return nullptr;
      }
    }
    directory = _attachmentPath;
  }
  std::string name(filename), partKey(part);
  return Writer::open(
      directory, filename,
      [this, owner, partKey, name](const std::string& path) { record(owner, partKey, name, path); }, error);
}

std::unique_ptr<AttachmentRegistry::Writer> AttachmentRegistry::writerInDirectory(const std::string& directory,
                                                                                  std::string_view filename,
                                                                                  std::string* error) {
  // Without a callback, the finished file is not recorded for any part.
  return Writer::open(directory, filename, nullptr, error);
}

namespace {

// Makes name (or its first free numbered form) as a new 0700 directory
// inside dirfd; answers the name made.
std::optional<std::string> makeNumberedDirectory(int dirfd, const std::string& directory, std::string_view name,
                                                 std::string* error) {
  auto& hints = NumberHints::shared();
  // Tries to create each name instead of checking first, so two threads or processes can never
  // both get the same one. With "photos" and "photos-1" present and no hint, it makes "photos-2"
  // and leaves 3 as the next number.
  for (unsigned n = hints.next(directory, name); n < gNumberLimit.load(); ++n) {
    std::string candidate = numberedName(name, n);
    if (mkdirat(dirfd, candidate.c_str(), 0700) == 0) {
      hints.taken(directory, name, n);
      return candidate;
    }
    // Only a taken name is worth another number; a full disk or missing permission would fail for
    // every one.
    if (errno != EEXIST) {
      if (error) *error = tq::stringWithFormat("%s: %s", candidate.c_str(), strerror(errno));
      return std::nullopt;
    }
  }
  std::string text = noFreeName(directory, name);
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

// Reuses the recorded folder while it is still a directory on disk, and otherwise makes and
// records a new one. *created is true only in the second case, which tells the caller that the
// folder is new and empty.
std::optional<std::string> AttachmentRegistry::folderForPart(const AttachmentOwner& owner, std::string_view part,
                                                             std::string_view name, bool* created, std::string* error) {
  if (created) *created = false;
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(_lock);
    if (auto recorded = recordedPathLocked(owner, part)) {
      struct stat st;
      if (lstat(recorded->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return recorded;
    }
    directory = _attachmentPath;
  }
  // Called after _lock is released: creating the folder may take many tries, and record() needs
  // the lock itself.
  auto path = folderInDirectory(directory, name, error);
  if (!path) return std::nullopt;
  record(owner, part, name, *path);
  if (created) *created = true;
  return path;
}

std::optional<std::string> AttachmentRegistry::folderInDirectory(const std::string& directory, std::string_view name,
                                                                 std::string* error) {
  if (!isPlainEntryName(name)) {
    if (error) *error = tq::stringWithFormat("not a plain file name: %s", std::string(name).c_str());
    return std::nullopt;
  }
  tq::FileDescriptor dirfd(openDirectory(directory, error));
  if (!dirfd) return std::nullopt;
  auto made = makeNumberedDirectory(dirfd.get(), directory, name, error);
  dirfd.reset();
  if (!made) return std::nullopt;
  return tq::appendPathComponent(directory, *made);
}

// Answers a name, not a path, and creates nothing, so the name is free only at the moment of the
// check. The counter keeps two calls within the same second apart. If the directory cannot be
// opened, the name comes back unchecked.
std::string AttachmentRegistry::uniqueFileNameAtAttachmentPath() {
  unsigned counter = ++gFileNameCounter;
  std::string name = tq::stringWithFormat("%u_%u", static_cast<unsigned>(time(nullptr)), counter);
  std::string directory = attachmentPath();
  tq::FileDescriptor dirfd(openDirectory(directory, nullptr));
  if (!dirfd) return name;
  std::string candidate = name;
  for (unsigned n = 1; existsAt(dirfd.get(), candidate) && n < gNumberLimit.load(); ++n)
    candidate = numberedName(name, n);
  return candidate;
}

void AttachmentRegistry::flushAttachments() {
  std::string directory;
  {
    std::lock_guard<std::mutex> guard(_lock);
    directory = _attachmentPath;
  }
  if (directory.empty()) return;
  // The names become free again, so numbering has to start over; otherwise the next "a.txt" in the
  // empty directory would be called "a-5.txt" if 5 was the hint.
  NumberHints::shared().forget(directory);
  auto names = tq::FileManager::directoryContents(directory);
  if (!names) return;
  // The records stay as they are; writerForPart and folderForPart notice on the disk that a path
  // is gone.
  for (const auto& name : *names) tq::FileManager::removeFile(tq::appendPathComponent(directory, name));
}

// Zero restores the default. A limit of 3 allows "a", "a-1" and "a-2". It applies to every
// registry in the process.
void AttachmentRegistry::setNumberLimit(unsigned limit) { gNumberLimit = limit ? limit : kMaximumNumber; }

std::vector<std::string> AttachmentRegistry::takeNamingFailures() {
  std::lock_guard<std::mutex> guard(failuresLock());
  std::vector<std::string> out;
  // Swapping under the lock hands each failure out once and leaves the list empty.
  out.swap(namingFailures());
  return out;
}

// ---------------------------------------------------------------------------
// Writers.

AttachmentRegistry::Writer::Writer(tq::FileDescriptor directoryDescriptor, std::string directory, std::string name,
                                   std::function<void(const std::string&)> onCommit)
    : _dirfd(std::move(directoryDescriptor)),
      _directory(std::move(directory)),
      _name(std::move(name)),
      _onCommit(std::move(onCommit)) {}

std::unique_ptr<AttachmentRegistry::Writer> AttachmentRegistry::Writer::open(
    const std::string& directory, std::string_view filename, std::function<void(const std::string&)> onCommit,
    std::string* error) {
  if (!isPlainEntryName(filename)) {
    if (error) *error = tq::stringWithFormat("not a plain file name: %s", std::string(filename).c_str());
    return nullptr;
  }
  tq::FileDescriptor dirfd(openDirectory(directory, error));
  if (!dirfd) return nullptr;
  std::unique_ptr<Writer> writer(new Writer(std::move(dirfd), directory, std::string(filename), std::move(onCommit)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The temporary file lies in the target directory itself, because rename and link work only
    // within one file system. The pid and the counter keep processes and threads apart.
    std::string temporary =
        tq::stringWithFormat(".incoming-%d-%u-%d", static_cast<int>(getpid()), ++gTemporaryCounter, attempt);
    int fd =
        openat(writer->_dirfd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writer->_fd.reset(fd);
      writer->_temporaryName = temporary;
      writer->_buffer.reserve(kWriteBufferSize);
      return writer;
    }
    if (errno != EEXIST) {
      if (error) *error = tq::stringWithFormat("%s: %s", directory.c_str(), strerror(errno));
      return nullptr;
    }
  }
  if (error) *error = tq::stringWithFormat("%s: no free temporary name", directory.c_str());
  return nullptr;
}

AttachmentRegistry::Writer::~Writer() {
  _fd.reset();
  // Removes the temporary file of a writer that was given up or failed. The directory descriptor
  // is a member and is closed only after this body, so it can still be used here.
  if (!_committed && !_temporaryName.empty()) unlinkat(_dirfd.get(), _temporaryName.c_str(), 0);
}

bool AttachmentRegistry::Writer::flush() {
  // A failure is final: _failed makes every later write and commit refuse, so a file with a gap
  // never gets its final name.
  if (!tq::FileManager::writeAll(_fd.get(), _buffer)) {
    _error = tq::stringWithFormat("%s: %s", _name.c_str(), strerror(errno));
    _failed = true;
    return false;
  }
  _buffer.clear();
  return true;
}

bool AttachmentRegistry::Writer::write(std::string_view bytes) {
  if (_failed || _committed) return false;
  _written += bytes.size();
  if (_buffer.size() + bytes.size() <= kWriteBufferSize) {
    _buffer.append(bytes);
    return true;
  }
  // The buffered bytes have to go out first to keep the order. With 60000 bytes held and 10000
  // arriving, the sum exceeds 65536, so the 60000 are written and the 10000 start the new buffer.
  if (!flush()) return false;
  if (bytes.size() < kWriteBufferSize) {
    _buffer.append(bytes);
    return true;
  }
  _buffer.assign(bytes);
  bool ok = flush();
  // A successful flush has already emptied the buffer; this drops the bytes of a failed one.
  _buffer.clear();
  return ok;
}

// Writes the rest, closes the file and only then gives it a final name, so that nobody finds a
// half-written file under that name. Works once; a second call answers nothing.
std::optional<std::string> AttachmentRegistry::Writer::commit() {
  if (_failed || _committed) return std::nullopt;
  if (!flush()) return std::nullopt;
  // Some file systems report a failed write only on closing, so this result counts as much as that
  // of the write.
  if (!_fd.close()) {
    _error = tq::stringWithFormat("%s: %s", _name.c_str(), strerror(errno));
    _failed = true;
    return std::nullopt;
  }
  auto& hints = NumberHints::shared();
  unsigned n = hints.next(_directory, _name);
  for (; n < gNumberLimit.load(); ++n) {
    std::string candidate = numberedName(_name, n);
    // Never replaces: a name taken since is skipped.
    if (renameat2(_dirfd.get(), _temporaryName.c_str(), _dirfd.get(), candidate.c_str(), RENAME_NOREPLACE) == 0) {
      _committed = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // For a kernel or file system without RENAME_NOREPLACE. A hard link also fails with EEXIST
      // on a taken name; the temporary name is removed once the link stands. If the link fails,
      // its errno decides below whether another number is tried.
      if (linkat(_dirfd.get(), _temporaryName.c_str(), _dirfd.get(), candidate.c_str(), 0) == 0) {
        unlinkat(_dirfd.get(), _temporaryName.c_str(), 0);
        _committed = true;
      }
    }
    if (_committed) {
      hints.taken(_directory, _name, n);
      std::string path = tq::appendPathComponent(_directory, candidate);
      // Called when the file is complete under its final name. For a part's writer this is
      // record(), which takes the registry's _lock, so commit must not be called with that lock
      // held.
      if (_onCommit) _onCommit(path);
      return path;
    }
    if (errno != EEXIST) break;
  }
  // n tells the two ways out of the loop apart: at the limit every number was taken, while below
  // it a break left errno with the reason.
  _error = n >= gNumberLimit.load() ? noFreeName(_directory, _name)
                                    : tq::stringWithFormat("%s: %s", _name.c_str(), strerror(errno));
  _failed = true;
  return std::nullopt;
}

}  // namespace mirabox
