// MailboxLock: the registry, the counted Holds, the bounded wait, and the
// dotlock beside the mailbox file (made exclusively, removed only while it
// is still the one we made, a stale one moved aside before it is removed).
#include "store/MailboxLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/PlistValue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQHeldLockPaths.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {
namespace {

// Lets one process at a time work on a mailbox file, keeping out other copies of the program and
// other mail programs. forMailbox gives everyone in the process the same lock object for a path,
// and Holds on it are counted. The first Hold takes the lock file, the guard on the mailbox file
// and the dotlock, in that order, retrying until the deadline; the last one to go gives them back.
// An open mailbox can own the lock file across Holds through lockForOpen and unlockWhenIdle, and
// _tookLockFile records whether the Holds have to release it. The counts and flags are guarded by
// _mutex, the registry by its own mutex.
constexpr auto kPause = std::chrono::milliseconds(50);
// A dotlock that names no process we can check is stale at this age.
constexpr time_t kAnonymousDotlockLifetime = 5 * 60;

std::mutex& registryMutex() {
  static auto* m = new std::mutex();  // used by destructors until the very end
  return *m;
}
// Holds weak pointers, so the registry does not keep a lock alive; the destructor removes its
// entry.
std::map<std::string, std::weak_ptr<MailboxLock>>& registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<MailboxLock>>();
  return *r;
}

// True only when the system is certain that no such process exists. Signal 0 sends nothing; a
// failure with EPERM means the process runs under another user. The range test comes first because
// kill treats zero and negative numbers as process groups, and a larger number would not survive
// the cast.
bool processIsGone(long long pid) {
  if (pid <= 0 || pid > INT_MAX || pid == getpid()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Whether the contents of a dotlock name a process of this host that no
// longer runs: "PID" (with or without a line end), or "host,user,pid".
std::optional<bool> holderIsGone(std::string contents) {
  while (!contents.empty() && (contents.back() == '\n' || contents.back() == '\r' || contents.back() == ' '))
    contents.pop_back();
  auto number = [](const std::string& s) -> long long {
    // Ten digits at most keep std::stoll from overflowing, and anything but plain digits answers
    // -1, so it cannot throw.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoll(s);
  };
  // "4711\n" is trimmed to "4711" and process 4711 is looked up.
  if (long long pid = number(contents); pid > 0) return processIsGone(pid);
  std::vector<std::string> fields = tq::split(contents, ',');
  // A process number means something on its own host alone, so a dotlock from another host falls
  // through to nullopt and is judged by its age.
  if (fields.size() == 3 && fields[0] == tq::ProcessInfo::hostName()) {
    if (long long pid = number(fields[2]); pid > 0) return processIsGone(pid);
  }
  return std::nullopt;  // names no process we can check
}

}  // namespace

// Looking up and storing happen under one registry lock, so two threads asking for the same path
// get one object. An expired entry is overwritten with the new lock.
std::shared_ptr<MailboxLock> MailboxLock::forMailbox(const std::string& mailboxFilePath) {
  std::string path = tq::standardizePath(mailboxFilePath);
  std::lock_guard<std::mutex> g(registryMutex());
  auto& entry = registry()[path];
  if (auto found = entry.lock()) return found;
  auto made = std::make_shared<MailboxLock>(path);
  entry = made;
  return made;
}

MailboxLock::MailboxLock(std::string mailboxFilePath) : _path(tq::standardizePath(mailboxFilePath)) {
  _lockFile = std::make_shared<tq::TQLockFile>();
  // For Work.mbox/mbox the lock file is Work.mbox/.lock.
  _lockFile->setLockFilePathGuardingFile(tq::appendPathComponent(tq::deletingLastPathComponent(_path), ".lock"), _path);
  // One try each time: the waiting is done here, against the deadline.
  _lockFile->setRetryAttempts(1);
}

MailboxLock::~MailboxLock() {
  dropDotlock();
  std::lock_guard<std::mutex> g(registryMutex());
  auto it = registry().find(_path);
  // Another thread may have called forMailbox after the last reference went and before this line,
  // putting a new lock under the same path. That entry is not expired and must stay.
  if (it != registry().end() && it->second.expired()) registry().erase(it);
}

double MailboxLock::timeoutSeconds() {
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  static std::once_flag once;
  std::call_once(once, [&] { defaults.registerDefaults({{kTimeoutKey, tq::PlistValue(kDefaultTimeout)}}); });
  double seconds = defaults.floatForKey(kTimeoutKey);
  // Zero, reached from any setting that is not positive, means a single try without waiting.
  return seconds > 0 ? seconds : 0;
}

bool MailboxLock::isHeld() const {
  std::lock_guard<std::mutex> g(_mutex);
  // Also true for a Hold that goes on without the lock.
  return _holds > 0;
}

// Read by acquire after a failed try; it does not change Holds that already exist.
void MailboxLock::setUsedWithoutLock(bool flag) {
  std::lock_guard<std::mutex> g(_mutex);
  _usedWithoutLock = flag;
}

bool MailboxLock::lockForOpen(bool force) {
  std::lock_guard<std::mutex> g(_mutex);
  if (!_lockFile->lockWithForce(force)) return false;
  _tookLockFile = false;  // the open mailbox keeps it after the Holds
  return true;
}

// Called while Holds are active, it hands the lock file over to them, and the last release unlocks
// it. Holds that run without the lock do not own the lock file, so in that case it is unlocked
// here.
void MailboxLock::unlockWhenIdle() {
  std::lock_guard<std::mutex> g(_mutex);
  if (_holds > 0 && !_unlocked)
    _tookLockFile = true;
  else if (_lockFile->hasLock())
    _lockFile->unlock();
}

std::string MailboxLock::title() const {
  std::string dir = tq::deletingLastPathComponent(_path);
  std::string name = tq::hasSuffix(dir, ".mbox") ? tq::deletingPathExtension(tq::lastPathComponent(dir)) : _path;
  return tq::stringWithFormat("%s (%s)", name.c_str(), _path.c_str());
}

bool MailboxLock::takeDotlock(std::string* why) {
  std::string path = dotlockPath();
  std::string contents = std::to_string(getpid()) + "\n";
  // The second attempt happens only after removeStaleDotlock has cleared the way; if the name is
  // taken again by then, the mailbox counts as locked.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Written into a file of our own and linked into place, as the other
    // dotlock programs do: the dotlock always holds its process id. The
    // temporary name is one that removeAbandonedTemporaries clears.
    struct stat st;
    bool ok = tq::FileManager::createWholeFile(path, contents, 0644, &st);
    int error = errno;
    if (ok) {
      _dotlockHeld = true;
      // Device and inode identify the file made here, so that dropDotlock can tell it from a later
      // one of the same name.
      _dotlockDev = st.st_dev;
      _dotlockIno = st.st_ino;
      // Listed for the crash handler, which removes it if the process dies.
      _dotlockSlot = tq::TQHeldLockPaths::add(path, st.st_dev, st.st_ino);
      return true;
    }
    if (error != EEXIST) {
      *why = tq::stringWithFormat("Unable to make the lock file %s: %s", path.c_str(), strerror(error));
      return false;
    }
    if (attempt > 0 || !removeStaleDotlock()) break;
  }
  *why = tq::stringWithFormat("The mailbox %s is locked by another mail program (its lock file %s)", title().c_str(),
                              path.c_str());
  return false;
}

// True means the name is worth trying again: a stale dotlock was removed, or it had already gone.
// False leaves the holder in possession, which is also the answer whenever the file cannot be read
// or judged.
bool MailboxLock::removeStaleDotlock() {
  std::string path = dotlockPath();
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link. Anything but
  // a regular file leaves n at -1 and is left alone.
  tq::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return errno == ENOENT;  // gone meanwhile: try again
  struct stat st;
  char buf[256];
  ssize_t n = -1;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd.get(), buf, sizeof buf);
  fd.reset();
  if (n < 0) return false;
  std::optional<bool> gone = holderIsGone(std::string(buf, static_cast<size_t>(n)));
  // If the process could be checked, its answer counts and age does not: a running holder keeps a
  // day-old dotlock. Otherwise the file is stale after more than 300 seconds.
  bool stale = gone ? *gone : time(nullptr) - st.st_mtime > kAnonymousDotlockLifetime;
  if (!stale) return false;
  // Moved aside first; if what was moved is not the file judged stale (it
  // was replaced meanwhile), it is put back.
  std::random_device rd;
  std::string aside =
      tq::stringWithFormat("%s.stale.%d.%08x", path.c_str(), static_cast<int>(getpid()), static_cast<unsigned>(rd()));
  if (::rename(path.c_str(), aside.c_str()) != 0) return errno == ENOENT;
  struct stat moved;
  if (::lstat(aside.c_str(), &moved) != 0 || moved.st_dev != st.st_dev || moved.st_ino != st.st_ino) {
    // link fails if a new dotlock has appeared at path, where a rename would overwrite it. In that
    // case the moved file stays under its aside name.
    if (::link(aside.c_str(), path.c_str()) != 0)
      TQ_LOG_WARNING("MailboxLock", "Could not put back lock file %s (kept as %s): %s", path.c_str(), aside.c_str(),
                     strerror(errno));
    else
      ::unlink(aside.c_str());
    return false;
  }
  ::unlink(aside.c_str());
  TQ_LOG_WARNING("MailboxLock", "Removed the stale lock file %s", path.c_str());
  return true;
}

void MailboxLock::dropDotlock() {
  if (!_dotlockHeld) return;
  _dotlockHeld = false;
  // Taken off the crash handler's list before the file goes, so the path is no longer listed once
  // another program can make its own dotlock there.
  tq::TQHeldLockPaths::remove(_dotlockSlot);
  _dotlockSlot = -1;
  std::string path = dotlockPath();
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (st.st_dev == _dotlockDev && st.st_ino == _dotlockIno)
    ::unlink(path.c_str());
  else
    TQ_LOG_WARNING("MailboxLock", "Lock file %s is no longer ours; leaving it in place", path.c_str());
}

// Makes one attempt at all three locks without waiting. On failure it undoes what this call took
// and leaves the cause in *why, which must not be null.
bool MailboxLock::tryOnce(bool createMissing, std::string* why) {
  // Stays false when an open mailbox already has the lock file; giveBack then leaves that lock in
  // place.
  bool took = false;
  if (!_lockFile->hasLock()) {
    if (!_lockFile->lock()) {
      int64_t pid = _lockFile->lockingProcess();
      if (pid > 0) {
        *why = tq::stringWithFormat("The mailbox %s is in use by process %lld (%s on host %s)", title().c_str(),
                                    static_cast<long long>(pid), _lockFile->lockingUser().c_str(),
                                    _lockFile->lockingHost().c_str());
      } else {
        // No lock file left behind: the fcntl lock on the mailbox file (or
        // the directory) refused.
        struct flock fl;
        // With start and length zero the range is the whole file, however long it grows.
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        tq::FileDescriptor fd(::open(_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // F_GETLK takes no lock. It asks whether a write lock could be placed, which conflicts
        // with readers and writers alike, and overwrites fl with the lock in the way, or sets
        // l_type to F_UNLCK if there is none.
        bool locked = fd && ::fcntl(fd.get(), F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        fd.reset();
        // l_pid is not always a process: Linux reports -1 for a lock that belongs to an open file
        // description, hence the wording without a number.
        if (locked)
          *why = fl.l_pid > 0
                     ? tq::stringWithFormat("The mailbox %s is locked by another mail program (process %d)",
                                            title().c_str(), static_cast<int>(fl.l_pid))
                     : tq::stringWithFormat("The mailbox %s is locked by another mail program", title().c_str());
        else
          *why = tq::stringWithFormat("Unable to make the lock file %s", _lockFile->lockFilePath().c_str());
      }
      return false;
    }
    took = true;
  }
  auto giveBack = [&] {
    if (took) _lockFile->unlock();
  };
  // Done after the lock file is taken and before ensureGuard, so that the guard finds a mailbox
  // file to work on.
  if (createMissing) {
    // Any failure is the writer's to report.
    tq::FileDescriptor(::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
  if (!_lockFile->ensureGuard()) {
    *why = tq::stringWithFormat("The mailbox %s is locked by another mail program", title().c_str());
    giveBack();
    return false;
  }
  if (!takeDotlock(why)) {
    giveBack();
    return false;
  }
  _tookLockFile = took;
  return true;
}

// Holds in one process share the lock, so they keep out other processes but not other threads.
// _mutex is kept through the whole wait, sleeps included; isHeld and the other calls that need it
// block until this one ends.
bool MailboxLock::acquire(bool createMissing, std::string* why) {
  std::lock_guard<std::mutex> g(_mutex);
  if (_holds > 0) {
    if (createMissing && !_unlocked) {
      // O_EXCL means an existing file is not opened at all. That matters because closing a second
      // descriptor of a file drops the fcntl locks this process has on it.
      tq::FileDescriptor(::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (_lockFile->hasLock() && !_lockFile->ensureGuard()) {
        *why = tq::stringWithFormat("The mailbox %s is locked by another mail program", title().c_str());
        return false;
      }
    }
    ++_holds;
    return true;
  }
  double timeout = timeoutSeconds();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                         std::chrono::duration<double>(timeout));
  for (;;) {
    if (tryOnce(createMissing, why)) {
      _holds = 1;
      _unlocked = false;
      return true;
    }
    // Such a mailbox goes on after the first failed try instead of waiting, and _unlocked tells
    // release that there is nothing to give back.
    if (_usedWithoutLock) {
      _holds = 1;
      _unlocked = true;
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // The sleep is cut to the time left: with 20 ms to go it lasts about 20 ms instead of 50, and
    // then one last try is made.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPause, deadline - now));
  }
  *why += tq::stringWithFormat(
      "; nothing was changed. Try again when it is done (Mirabox waits up to %g seconds, the MailboxLockTimeout "
      "setting)",
      timeout);
  return false;
}

void MailboxLock::release() {
  std::lock_guard<std::mutex> g(_mutex);
  // A release without a matching Hold is ignored; with three Holds the first two releases merely
  // count down.
  if (_holds == 0 || --_holds > 0) return;
  if (_unlocked) {
    _unlocked = false;
    return;
  }
  // Given back in the reverse order of taking. The lock file stays if it belongs to an open
  // mailbox.
  dropDotlock();
  if (_tookLockFile) _lockFile->unlock();
  _tookLockFile = false;
}

MailboxLock::Hold::Hold(const std::string& mailboxFilePath, bool createMissing) {
  _lock = MailboxLock::forMailbox(mailboxFilePath);
  std::string why;
  // The exception leaves the constructor, so the destructor does not run and no release happens
  // for a lock that was not acquired.
  if (!_lock->acquire(createMissing, &why)) tq::TQException::raise(tq::kFileException, "%s", why.c_str());
  _held = true;
}

MailboxLock::Hold::Hold(const std::string& mailboxFilePath, bool createMissing, std::string* why, Quiet) {
  _lock = MailboxLock::forMailbox(mailboxFilePath);
  _held = _lock->acquire(createMissing, why);
}

// Reports failure through a null result instead of an exception, but it still waits up to the
// timeout as the other constructor does. A missing mailbox file is not created.
std::unique_ptr<MailboxLock::Hold> MailboxLock::Hold::tryHold(const std::string& mailboxFilePath, std::string* why) {
  std::string reason;
  std::unique_ptr<Hold> hold(new Hold(mailboxFilePath, false, &reason, Quiet{}));
  // A failed Hold is destroyed on return with _held false, so it releases nothing.
  if (hold->_held) return hold;
  if (why) *why = reason;
  return nullptr;
}

MailboxLock::Hold::~Hold() {
  if (_held) _lock->release();
}

}  // namespace mirabox
