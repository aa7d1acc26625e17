/*
 * Takes, holds and gives back a lock made of two parts: a lock file and an fcntl record lock on
 * the guarded file. lockWithForce loops over createLockFile and takeGuard, clearing at most one
 * stale file on the way, and releaseLocked undoes both parts. The device, inode and contents
 * remembered at creation decide later whether the file at the path is still this object's. Each
 * object's state is under its own recursive mutex; where the registry mutex is held as well, it is
 * taken first.
 */
#include "foundation/TQLockFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQHeldLockPaths.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace tq {

namespace {

constexpr const char* kLockSuffix = ".lock";
constexpr size_t kMaxLockFileSize = 4096;

std::recursive_mutex& registryMutex() {
  static auto* m = new std::recursive_mutex();  // used by destructors until the very end
  return *m;
}
// Plain pointers without ownership: the constructor inserts each object and the destructor erases
// it. Callers hold registryMutex while they use the set.
std::set<TQLockFile*>& registry() {
  static auto* r = new std::set<TQLockFile*>();
  return *r;
}

// The contents of a file not followed through a symbolic link, or nothing.
bool readSmallFile(const std::string& path, std::string* out, struct stat* st = nullptr) {
  // O_NONBLOCK keeps the open from waiting for a writer when a FIFO sits at the path.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return false;
  struct stat local;
  if (fstat(fd.get(), st ? st : &local) != 0) return false;
  out->clear();
  char buf[512];
  while (out->size() < kMaxLockFileSize) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Splits "host,user,pid"; false unless there are exactly three fields.
bool splitContents(const std::string& contents, std::string* host, std::string* user, int64_t* pid) {
  std::vector<std::string> fields = split(contents, ',');
  if (fields.size() != 3) return false;
  *host = fields[0];
  *user = fields[1];
  const std::string& p = fields[2];
  // At most 18 digits keep stoll within 64 bits, so it cannot throw; "host,user,12x" still splits
  // but gives pid -1.
  bool digits = !p.empty() && p.size() <= 18 && p.find_first_not_of("0123456789") == std::string::npos;
  *pid = digits ? std::stoll(p) : -1;
  return true;
}

// A plain cast would wrap: -5 would become 4294967291 microseconds or tries. Here it becomes 0,
// and 5000000000 becomes 4294967295.
uint32_t clampDefault(long long v) {
  if (v < 0) return 0;
  if (v > 0xffffffffLL) return 0xffffffffu;
  return static_cast<uint32_t>(v);
}

}  // namespace

void TQLockFile::registerDefaults() {
  auto& defaults = TQUserDefaults::standardUserDefaults();
  if (defaults.objectForKey(kLockFileTimeoutKey) && defaults.objectForKey(kLockFileRetriesKey)) return;
  defaults.registerDefaults({{kLockFileTimeoutKey, PlistValue("1000000")}, {kLockFileRetriesKey, PlistValue("60")}});
}

std::shared_ptr<TQLockFile> TQLockFile::lockWithPath(const std::string& path) {
  return std::make_shared<TQLockFile>(path);
}

TQLockFile::TQLockFile() {
  registerDefaults();
  auto& defaults = TQUserDefaults::standardUserDefaults();
  // Read once per object: later changes to the defaults reach only locks made afterwards.
  _timeout = clampDefault(defaults.integerForKey(kLockFileTimeoutKey));
  _retryAttempts = clampDefault(defaults.integerForKey(kLockFileRetriesKey));
  registerLock(this);
}

// Once the delegated constructor has finished, C++ runs the destructor even if setFile throws, so
// the object cannot stay behind in the registry.
TQLockFile::TQLockFile(const std::string& guardedPath) : TQLockFile() { setFile(guardedPath); }

TQLockFile::~TQLockFile() {
  // Done first, so that unlockAll and the guard replacement calls, which walk the registry, can no
  // longer reach this object. Doing it before _mutex is taken also keeps to their order of
  // locking; the reverse order could deadlock with them.
  unregisterLock(this);
  std::lock_guard<std::recursive_mutex> g(_mutex);
  releaseLocked();
  dropGuard();
}

void TQLockFile::setFile(const std::string& guardedPath) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  // Must come before the paths change, since releaseLocked reads and unlinks whatever _lockFile
  // names.
  releaseLocked();
  if (guardedPath.empty()) {
    _lockFile.clear();
    _guardedFile.clear();
    return;
  }
  _lockFile = standardizePath(guardedPath + kLockSuffix);
  _guardedFile = standardizePath(guardedPath);
}

void TQLockFile::setLockFilePath(const std::string& lockFilePath) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  releaseLocked();
  _lockFile = lockFilePath.empty() ? std::string() : standardizePath(lockFilePath);
  // "/m/Inbox.lock" guards "/m/Inbox"; "/m/Inbox.lck" leaves the guarded path empty, and takeGuard
  // then succeeds without an fcntl lock.
  _guardedFile = hasSuffix(_lockFile, kLockSuffix) && _lockFile.size() > strlen(kLockSuffix)
                     ? _lockFile.substr(0, _lockFile.size() - strlen(kLockSuffix))
                     : std::string();
}

void TQLockFile::setLockFilePathGuardingFile(const std::string& lockFilePath, const std::string& guardedPath) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  releaseLocked();
  _lockFile = lockFilePath.empty() ? std::string() : standardizePath(lockFilePath);
  _guardedFile = guardedPath.empty() ? std::string() : standardizePath(guardedPath);
}

std::string TQLockFile::file() const { return lockFilePath(); }

std::string TQLockFile::lockFilePath() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _lockFile;
}

bool TQLockFile::hasLock() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _hasLock;
}

uint32_t TQLockFile::timeout() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _timeout;
}

void TQLockFile::setTimeout(uint32_t microseconds) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  _timeout = microseconds;
}

uint32_t TQLockFile::retryAttempts() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _retryAttempts;
}

void TQLockFile::setRetryAttempts(uint32_t attempts) {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  _retryAttempts = attempts;
}

std::string TQLockFile::description() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return stringWithFormat("<TQLockFile: %s>", _lockFile.c_str());
}

// Needs _mutex held by the caller. An unreadable file gives an empty string, which does not split
// into three fields, so the callers answer "?" or -1.
std::string TQLockFile::readLockFile() const {
  std::string contents;
  if (!readSmallFile(_lockFile, &contents)) return std::string();
  return contents;
}

std::string TQLockFile::lockingHost() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  std::string host, user;
  int64_t pid;
  return splitContents(readLockFile(), &host, &user, &pid) ? host : "?";
}

std::string TQLockFile::lockingUser() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  std::string host, user;
  int64_t pid;
  return splitContents(readLockFile(), &host, &user, &pid) ? user : "?";
}

int64_t TQLockFile::lockingProcess() const {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  std::string host, user;
  int64_t pid;
  return splitContents(readLockFile(), &host, &user, &pid) ? pid : -1;
}

// ---- Taking and releasing ----------------------------------------------

TQLockFile::Created TQLockFile::createLockFile(const std::string& contents) {
  // Written whole into a file of our own first and linked into place, so
  // that the lock file, once there, always holds its contents (a process
  // killed half-way leaves no empty lock that nobody could judge stale).
  // The temporary name, ".NAME.PID.XXXXXXXX.tmp", is the one the mailbox
  // code removes when its process is gone.
  struct stat st;
  if (!FileManager::createWholeFile(_lockFile, contents, 0666, &st))
    return errno == EEXIST ? Created::Exists : Created::Failed;
  // Recorded together with the device and inode because stillOurs and releaseLocked compare the
  // file at the path with all three.
  _contents = contents;
  _lockDev = st.st_dev;
  _lockIno = st.st_ino;
  // Listed for the crash handler, which removes it if the process dies.
  TQHeldLockPaths::remove(_heldSlot);
  _heldSlot = TQHeldLockPaths::add(_lockFile, st.st_dev, st.st_ino);
  return Created::Yes;
}

// True does not mean that an fcntl lock is held: _guardFd stays empty when there is no guarded
// path, when the file cannot be opened, or when fcntl fails for a reason other than a conflict.
bool TQLockFile::takeGuard() {
  dropGuard();
  if (_guardedFile.empty()) return true;
  short type = F_WRLCK;
  FileDescriptor fd(open(_guardedFile.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd && (errno == EACCES || errno == EROFS || errno == EISDIR || errno == EPERM)) {
    // A write lock needs a descriptor open for writing, so what can only be opened for reading
    // gets a read lock, which still conflicts with other programs' write locks.
    type = F_RDLCK;
    fd.reset(open(_guardedFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  }
  // Nothing to guard yet (or nothing we may open): the lock file alone serves.
  if (!fd) return true;
  struct flock fl;
  // The zeros matter: l_start and l_len of 0 cover the whole file however far it grows, and
  // F_OFD_SETLK requires l_pid to be 0.
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd.get(), F_OFD_SETLK, &fl) == 0) {
    struct stat st;
    fstat(fd.get(), &st);
    _guardFd = std::move(fd);
    _guardType = type;
    _guardDev = st.st_dev;
    _guardIno = st.st_ino;
    return true;
  }
  // Kept before the descriptor is closed, as closing may change errno.
  int saved = errno;
  fd.reset();
  // Held by another program.
  if (saved == EAGAIN || saved == EACCES) return false;
  // The file system has no record locks: the lock file alone serves.
  return true;
}

bool TQLockFile::ensureGuard() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_hasLock) return false;
  if (_guardedFile.empty()) return true;
  struct stat st;
  if (::stat(_guardedFile.c_str(), &st) != 0) return errno == ENOENT;  // nothing to guard yet
  // A different device or inode means that the guard is on a file which no longer has this name.
  if (_guardFd && st.st_dev == _guardDev && st.st_ino == _guardIno) return true;
  // takeGuard drops the old guard before it tries the new file, so after false the lock file is
  // still held, but without an fcntl lock.
  return takeGuard();
}

void TQLockFile::dropGuard() { _guardFd.reset(); }

bool TQLockFile::stillOurs() const {
  std::string contents;
  struct stat st;
  if (!readSmallFile(_lockFile, &contents, &st)) return false;
  // No single test is enough: an inode number can be reused after the file is deleted, and another
  // lock object in this process writes the same contents.
  return st.st_dev == _lockDev && st.st_ino == _lockIno && contents == _contents;
}

// Removes the name whoever made the file, for a forced lock and to back out when the guard is
// refused. The slot is freed first, before the path can come to name someone else's file.
void TQLockFile::removeLockFileIgnoringErrors() {
  unlistHeld();
  unlink(_lockFile.c_str());
}

// A lock file whose holder was a process of this host that is gone is
// moved aside and, if what was moved is still that same stale file,
// removed. Another process may have replaced it meanwhile: then it is put
// back (without overwriting anything).
bool TQLockFile::removeIfStale() {
  std::string contents, host, user;
  int64_t pid;
  struct stat st;
  if (!readSmallFile(_lockFile, &contents, &st) || !S_ISREG(st.st_mode)) return false;
  // The number must fit pid_t and be positive, because kill takes 0 and negative numbers as
  // process groups.
  if (!splitContents(contents, &host, &user, &pid) || pid <= 0 || pid > INT32_MAX) return false;
  // A process id means something only on the host that gave it out, so locks from other hosts are
  // not judged.
  if (host != ProcessInfo::hostName() || pid == getpid()) return false;
  // Signal 0 sends nothing and only tests for the process. EPERM means that it exists under
  // another user, so only ESRCH counts as gone.
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  std::random_device rd;
  std::string aside =
      stringWithFormat("%s.stale.%d.%08x", _lockFile.c_str(), static_cast<int>(getpid()), static_cast<unsigned>(rd()));
  // The rename is atomic, so two processes that see the same stale lock cannot both move it. The
  // slower one fails here or picks up a newer lock, which the comparison below detects.
  if (rename(_lockFile.c_str(), aside.c_str()) != 0) return false;
  std::string moved;
  struct stat movedSt;
  bool same = readSmallFile(aside, &moved, &movedSt) && movedSt.st_dev == st.st_dev && movedSt.st_ino == st.st_ino &&
              moved == contents;
  if (!same) {
    // link fails when the name has been taken again, whereas rename would overwrite that newer
    // lock.
    if (link(aside.c_str(), _lockFile.c_str()) != 0)
      TQ_LOG_WARNING("TQLockFile", "Could not put back lock file %s (kept as %s): %s", _lockFile.c_str(), aside.c_str(),
                     strerror(errno));
    else
      unlink(aside.c_str());
    return false;
  }
  unlink(aside.c_str());
  TQ_LOG_WARNING("TQLockFile", "Removed lock file %s left by process %lld, which no longer runs", _lockFile.c_str(),
                 static_cast<long long>(pid));
  return true;
}

bool TQLockFile::lockWithForce(bool force) {
  std::unique_lock<std::recursive_mutex> g(_mutex);
  if (_lockFile.empty()) return true;
  // System calls stop at the first NUL, so such a path would lock a different, shorter name.
  if (_lockFile.find('\0') != std::string::npos)
    TQException::raise(kInternalInconsistencyException, "Lock file %s could not convert path %s to cString",
                       description().c_str(), _lockFile.c_str());
  if (_hasLock) {
    if (stillOurs()) return true;
    // Broken by someone else: it is no longer ours to hold.
    unlistHeld();
    _hasLock = false;
    dropGuard();
  }
  std::string contents = stringWithFormat("%s,%s,%d", ProcessInfo::hostName().c_str(),
                                          ProcessInfo::fullUserName().c_str(), static_cast<int>(getpid()));
  if (force) removeLockFileIgnoringErrors();

  // One try needs both parts. A refused guard is reported as Exists, so the loop waits and tries
  // again just as it does for someone else's lock file.
  auto attempt = [&]() -> Created {
    Created c = createLockFile(contents);
    if (c != Created::Yes) return c;
    if (takeGuard()) {
      _hasLock = true;
      return c;
    }
    removeLockFileIgnoringErrors();  // the mail file itself is locked by another program
    return Created::Exists;
  };

  bool tookOverStale = false;
  const uint32_t attempts = _retryAttempts;
  for (uint32_t i = 0; i < attempts; ++i) {
    Created c = attempt();
    if (c == Created::Yes) return true;
    // After a takeover the name is tried again at once, without a pause first. The flag allows
    // this once per call; later conflicts wait for the next round.
    if (c == Created::Exists && !tookOverStale && removeIfStale()) {
      tookOverStale = true;
      c = attempt();
      if (c == Created::Yes) return true;
    }
    // No pause follows the last try: with 60 tries and 1000000 microseconds there are 59 pauses,
    // so a plain lock gives up after about 59 seconds.
    if (i + 1 < attempts) {
      const auto pause = std::chrono::microseconds(_timeout);
      // Released during the sleep so that other threads can use this object. One of them may take
      // the lock meanwhile, hence the test of _hasLock after the mutex is taken again.
      g.unlock();
      std::this_thread::sleep_for(pause);
      g.lock();
      if (_hasLock) return true;
    }
  }
  // With _retryAttempts at 0 the loop does not run: a plain lock fails here without a try, while a
  // forced one still gets the attempt below.
  if (!force) return false;
  // Forced: break whatever holds the name now and create it exclusively.
  removeLockFileIgnoringErrors();
  return attempt() == Created::Yes;
}

// Gives up the lock when the file was unlinked, has vanished or is no longer ours. If the file
// cannot be read or unlinked for another reason, it returns early with the guard and _hasLock
// unchanged, which unlock reports as false.
void TQLockFile::releaseLocked() {
  if (!_hasLock) return;
  std::string contents;
  struct stat st;
  bool exists = readSmallFile(_lockFile, &contents, &st);
  if (!exists && errno != ENOENT) return;  // cannot tell: keep holding
  if (!exists || st.st_dev != _lockDev || st.st_ino != _lockIno || contents != _contents) {
    TQ_LOG_WARNING("TQLockFile", "Lock file %s is no longer ours; leaving it in place", _lockFile.c_str());
  } else if (unlink(_lockFile.c_str()) != 0 && errno != ENOENT) {
    return;
  }
  unlistHeld();
  _hasLock = false;
  dropGuard();
}

void TQLockFile::unlistHeld() {
  TQHeldLockPaths::remove(_heldSlot);
  // Makes a second call do nothing; the old slot number may by then list another lock's path.
  _heldSlot = -1;
}

bool TQLockFile::unlock() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (_lockFile.empty()) return true;
  if (!_hasLock) return false;
  releaseLocked();
  return !_hasLock;
}

// ---- The registry -------------------------------------------------------

void TQLockFile::registerLock(TQLockFile* lock) {
  std::lock_guard<std::recursive_mutex> g(registryMutex());
  registry().insert(lock);
}

void TQLockFile::unregisterLock(TQLockFile* lock) {
  std::lock_guard<std::recursive_mutex> g(registryMutex());
  registry().erase(lock);
}

// Holding the registry mutex throughout keeps the objects alive, because a destructor has to wait
// in unregisterLock. The objects stay registered and can be locked again.
void TQLockFile::unlockAll() {
  std::lock_guard<std::recursive_mutex> g(registryMutex());
  for (TQLockFile* lock : registry()) {
    std::lock_guard<std::recursive_mutex> l(lock->_mutex);
    if (lock->_hasLock) lock->releaseLocked();
  }
}

int TQLockFile::prepareGuardReplacement(dev_t dev, ino_t ino, int replacementFd) {
  std::lock_guard<std::recursive_mutex> g(registryMutex());
  for (TQLockFile* lock : registry()) {
    std::lock_guard<std::recursive_mutex> l(lock->_mutex);
    if (!lock->_guardFd || lock->_guardDev != dev || lock->_guardIno != ino) continue;
    // The duplicate shares its open file description with replacementFd, and the lock belongs to
    // that description, so it survives the closing of either one of the two.
    FileDescriptor fd(fcntl(replacementFd, F_DUPFD_CLOEXEC, 0));
    if (!fd) return -1;
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    // The old guard's type is kept; for a write lock replacementFd must therefore be open for
    // writing.
    fl.l_type = lock->_guardType;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) return -1;
    return fd.release();
  }
  return -1;
}

void TQLockFile::commitGuardReplacement(dev_t dev, ino_t ino, int lockedFd) {
  // Takes ownership at once, so that each way out that does not hand the descriptor to a lock
  // object closes it.
  FileDescriptor locked(lockedFd);
  std::lock_guard<std::recursive_mutex> g(registryMutex());
  for (TQLockFile* lock : registry()) {
    std::lock_guard<std::recursive_mutex> l(lock->_mutex);
    if (!lock->_guardFd || lock->_guardDev != dev || lock->_guardIno != ino) continue;
    struct stat st;
    if (fstat(locked.get(), &st) != 0) break;
    lock->_guardFd = std::move(locked);
    // Without the new identity ensureGuard would take the renamed file for a foreign one and give
    // up this guard to lock it afresh.
    lock->_guardDev = st.st_dev;
    lock->_guardIno = st.st_ino;
    return;
  }
}

}  // namespace tq
