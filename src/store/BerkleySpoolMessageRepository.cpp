// BerkleySpoolMessageRepository: the spool's locks (our own dotlock and
// fcntl lock through TQLockFile where the directory lets us create the
// dotlock, Debian's dotlockfile helper and our own fcntl lock where it does
// not), then a rename or a synced copy followed by a truncation.
#include "store/BerkleySpoolMessageRepository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQGauge.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/Task.h"

namespace mirabox {
namespace {

constexpr const char* kClass = "BerkleySpoolMessageRepository";

std::mutex& helperMutex() {
  static std::mutex m;
  return m;
}
std::string& helperPath() {
  static std::string path = "/usr/bin/dotlockfile";
  return path;
}

void gauge(uint32_t value) {
  auto& g = tq::TQGauge::sharedGauge();
  g.setCurrentValue(value);
  g.synchronize();
}

// The spool's dotlock: our own (with TQLockFile's fcntl guard) when we may
// create files beside the spool, else the setgid helper's.
class SpoolLock {
 public:
  explicit SpoolLock(std::string spool) : _spool(std::move(spool)) {}
  ~SpoolLock() { release(); }

  // False when another program holds the spool.
  bool acquire() {
    std::string dir = tq::deletingLastPathComponent(_spool);
    if (dir.empty()) dir = ".";
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0) {
      _own = tq::TQLockFile::lockWithPath(_spool);
      if (_own->lock()) return true;
      _own.reset();
      return false;
    }
    std::string helper;
    {
      std::lock_guard<std::mutex> g(helperMutex());
      helper = helperPath();
    }
    if (::access(helper.c_str(), X_OK) != 0) {
      TQ_LOG_WARNING(kClass, "Unable to make the dotlock %s.lock (no %s); the fcntl lock alone guards the spool",
                     _spool.c_str(), helper.c_str());
      return true;
    }
    auto result = tq::Task::run(helper, {"-l", "-q", "-r", "0", "-p", _spool + ".lock"}, std::nullopt, true);
    if (result.launched && result.status == 0) {
      _helperLock = true;
      return true;
    }
    if (result.launched && result.status == 4) return false;  // held: the helper's tries are used up
    TQ_LOG_WARNING(kClass, "Unable to make the dotlock %s.lock (%s exited with %d); the fcntl lock alone guards the spool",
                   _spool.c_str(), helper.c_str(), result.status);
    return true;
  }

  // Whether the fcntl lock on the spool is already held (by TQLockFile).
  bool guardsWithFcntl() const { return _own != nullptr; }

  void release() {
    if (_own) _own->unlock();
    _own.reset();
    if (_helperLock) {
      std::string helper;
      {
        std::lock_guard<std::mutex> g(helperMutex());
        helper = helperPath();
      }
      tq::Task::run(helper, {"-u", "-q", _spool + ".lock"}, std::nullopt, true);
      _helperLock = false;
    }
  }

 private:
  std::string _spool;
  std::shared_ptr<tq::TQLockFile> _own;
  bool _helperLock = false;
};

// An fcntl write lock on the open spool, tried as often and as far apart
// as lock files are ("LockFileRetries", "LockFileTimeout").
bool lockDescriptor(int fd) {
  tq::TQLockFile::registerDefaults();
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  long long attempts = std::max(1ll, defaults.integerForKey(tq::TQLockFile::kLockFileRetriesKey));
  long long pause = std::max(0ll, defaults.integerForKey(tq::TQLockFile::kLockFileTimeoutKey));
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  for (long long attempt = 0; attempt < attempts; ++attempt) {
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EAGAIN && errno != EACCES) return errno == EINVAL || errno == ENOLCK;  // no record locks here
    if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::microseconds(pause));
  }
  return false;
}

// The spool opened to be taken: an empty descriptor when there is nothing
// of it to take (missing, empty, or not a file of our own: logged), nothing
// at all when another program holds its fcntl lock.
std::optional<tq::FileDescriptor> openSpoolToTake(const std::string& spool, const SpoolLock& lock) {
  tq::FileDescriptor fd(::open(spool.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP)
      TQ_LOG_ERROR(kClass, "The spool file %s is a symbolic link; it is left alone", spool.c_str());
    else if (errno != ENOENT)
      TQ_LOG_ERROR(kClass, "Unable to open spool file %s: %s", spool.c_str(), strerror(errno));
    return tq::FileDescriptor();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    TQ_LOG_ERROR(kClass, "The spool file %s is not a file of your own; it is left alone", spool.c_str());
    return tq::FileDescriptor();
  }
  if (!lock.guardsWithFcntl() && !lockDescriptor(fd.get())) return std::nullopt;
  if (st.st_size == 0) return tq::FileDescriptor();
  return fd;
}

// Appends all of the spool (after an empty line when the copy holds mail
// already) to the retrieval copy and syncs it. False (logged) when the copy
// could not be made whole: it is cut back to what it held, and the spool is
// left as it was.
bool appendSpoolToCopy(int spool, const std::string& spoolPath, const std::string& copyPath) {
  tq::FileDescriptor copy(::open(copyPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st;
  if (!copy || ::fstat(copy.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    TQ_LOG_ERROR(kClass, "Unable to move %s to %s: %s", spoolPath.c_str(), copyPath.c_str(), strerror(errno));
    return false;
  }
  uint64_t at = static_cast<uint64_t>(st.st_size);
  bool ok = at == 0 || tq::FileManager::writeAllAt(copy.get(), "\n", 1, at++);
  ok = ok && tq::FileManager::copyRange(spool, 0, tq::FileManager::kToEnd, copy.get(), at) && ::fsync(copy.get()) == 0;
  if (ok) return true;
  int e = errno;
  while (::ftruncate(copy.get(), st.st_size) != 0 && errno == EINTR) {
  }
  copy.reset();
  if (st.st_size == 0) ::unlink(copyPath.c_str());
  TQ_LOG_ERROR(kClass, "Unable to move %s to %s: %s", spoolPath.c_str(), copyPath.c_str(), strerror(e));
  return false;
}

// Once its mail is safely in the copy, the spool goes: removed where we
// may, truncated where we may not.
void letSpoolGo(int spool, const std::string& spoolPath) {
  std::string dir = tq::deletingLastPathComponent(spoolPath);
  bool removed =
      ::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK, AT_EACCESS) == 0 && ::unlink(spoolPath.c_str()) == 0;
  if (!removed && (::ftruncate(spool, 0) != 0 || ::fsync(spool) != 0))
    TQ_LOG_ERROR(kClass, "Unable to remove spool file: %s.  This will cause duplicate mail", spoolPath.c_str());
}

// Moves the spool's mail into the retrieval copy under the spool's locks:
// by renaming the spool to `beside` where we may, else by appending it to
// the copy (`inTemporary`, or a copy an interrupted fetch left). The copy
// to read, or empty when there is nothing to fetch or the spool could not
// be taken.
std::string moveSpoolToCopy(const std::string& spool, const std::string& beside, const std::string& inTemporary) {
  struct stat st;
  std::string copyPath = ::lstat(beside.c_str(), &st) == 0        ? beside
                         : ::lstat(inTemporary.c_str(), &st) == 0 ? inTemporary
                                                                  : std::string();
  const bool leftover = !copyPath.empty();
  SpoolLock lock(spool);
  if (!lock.acquire()) return {};
  std::optional<tq::FileDescriptor> taken = openSpoolToTake(spool, lock);
  if (!taken) return {};
  tq::FileDescriptor& fd = *taken;
  if (!fd && !leftover) return {};
  if (fd && !leftover && ::rename(spool.c_str(), beside.c_str()) == 0) {
    copyPath = beside;  // moved aside whole; the spool's name is free again
  } else if (fd) {
    if (copyPath.empty()) copyPath = inTemporary;
    if (!appendSpoolToCopy(fd.get(), spool, copyPath)) return {};
    letSpoolGo(fd.get(), spool);
  }
  fd.reset();
  lock.release();
  gauge(500);
  return copyPath;
}

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::shared_ptr<BerkleySpoolMessageRepository> BerkleySpoolMessageRepository::repositoryWithPath(
    const std::string& spoolPath) {
  auto repository = std::make_shared<BerkleySpoolMessageRepository>(spoolPath);
  repository->initialize();
  return repository;
}

void BerkleySpoolMessageRepository::setDotlockHelper(const std::string& path) {
  std::lock_guard<std::mutex> g(helperMutex());
  helperPath() = path;
}

std::string BerkleySpoolMessageRepository::retrievalCopyPathInTemporaryDirectory() const {
  std::string name = tq::stringWithFormat("%s-%016llx.mirabox", tq::lastPathComponent(path()).c_str(),
                                          static_cast<unsigned long long>(fnv1a(path())));
  return tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(), name);
}

MessageList BerkleySpoolMessageRepository::messagesWithRetrievedIndices(IndexList* indices) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (indices) indices->clear();
  gauge(0);
  struct GaugeFull {
    ~GaugeFull() { gauge(1000); }
  } full;  // however the fetch ends
  std::string copyPath =
      moveSpoolToCopy(path(), retrievalCopyPathBesideSpool(), retrievalCopyPathInTemporaryDirectory());
  if (copyPath.empty()) return {};
  _copyPath = copyPath;
  _copy = BerkleyMessageRepository::repositoryWithPath(copyPath);
  return _copy->messagesWithRetrievedIndices(indices);
}

bool BerkleySpoolMessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList&, size_t*) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (_copyPath.empty()) return true;
  if (::unlink(_copyPath.c_str()) != 0 && errno != ENOENT)
    TQ_LOG_ERROR(className(), "Unable to remove temporary spool file: %s.  This will cause duplicate mail",
                 _copyPath.c_str());
  _copy.reset();
  _copyPath.clear();
  return true;
}

}  // namespace mirabox
