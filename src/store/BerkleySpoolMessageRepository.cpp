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
#include <thread>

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

bool writeAll(int fd, const char* p, size_t n, uint64_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += static_cast<uint64_t>(w);
  }
  return true;
}

// Copies everything from `from` in the spool to the copy at `at`, until the
// spool ends (again if it grew meanwhile). Answers the end in the copy.
bool copyAll(int spool, int copy, uint64_t at, uint64_t* end) {
  loff_t in = 0, out = static_cast<loff_t>(at);
  bool kernel = true;
  std::unique_ptr<char[]> buf;
  for (;;) {
    ssize_t n;
    if (kernel) {
      n = ::copy_file_range(spool, &in, copy, &out, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel = false;
        continue;
      }
    } else {
      if (!buf) buf.reset(new char[1 << 20]);
      n = ::pread(spool, buf.get(), 1 << 20, in);
      if (n > 0) {
        if (!writeAll(copy, buf.get(), static_cast<size_t>(n), static_cast<uint64_t>(out))) return false;
        in += n;
        out += n;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      struct stat st;
      if (::fstat(spool, &st) != 0) return false;
      if (st.st_size <= in) break;
    }
  }
  *end = static_cast<uint64_t>(out);
  return true;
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
  try {
    const std::string& spool = path();
    std::string beside = retrievalCopyPathBesideSpool();
    std::string inTemporary = retrievalCopyPathInTemporaryDirectory();
    struct stat st;
    std::string leftover = ::lstat(beside.c_str(), &st) == 0       ? beside
                           : ::lstat(inTemporary.c_str(), &st) == 0 ? inTemporary
                                                                     : std::string();

    SpoolLock spoolLock(spool);
    if (!spoolLock.acquire()) {
      gauge(1000);
      return {};
    }
    int fd = ::open(spool.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) TQ_LOG_ERROR(className(), "The spool file %s is a symbolic link; it is left alone", spool.c_str());
      else if (errno != ENOENT) TQ_LOG_ERROR(className(), "Unable to open spool file %s: %s", spool.c_str(), strerror(errno));
      if (leftover.empty()) {
        gauge(1000);
        return {};
      }
    }
    std::string copyPath = leftover;
    if (fd >= 0) {
      struct stat sst;
      bool usable = ::fstat(fd, &sst) == 0 && S_ISREG(sst.st_mode) && sst.st_uid == ::geteuid();
      if (!usable) {
        TQ_LOG_ERROR(className(), "The spool file %s is not a file of your own; it is left alone", spool.c_str());
        ::close(fd);
        fd = -1;
      } else if (!spoolLock.guardsWithFcntl() && !lockDescriptor(fd)) {
        ::close(fd);
        gauge(1000);
        return {};
      }
      if (fd >= 0 && sst.st_size == 0) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0 && leftover.empty() && ::rename(spool.c_str(), beside.c_str()) == 0) {
      copyPath = beside;  // moved aside whole; the spool's name is free again
      ::close(fd);
      fd = -1;
    } else if (fd >= 0) {
      // Copy, sync, then let the spool go: by removing it where we may,
      // by truncating it where we may not.
      if (copyPath.empty()) copyPath = inTemporary;
      int copy = ::open(copyPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      struct stat cst;
      if (copy < 0 || ::fstat(copy, &cst) != 0 || !S_ISREG(cst.st_mode)) {
        TQ_LOG_ERROR(className(), "Unable to move %s to %s: %s", spool.c_str(), copyPath.c_str(), strerror(errno));
        if (copy >= 0) ::close(copy);
        ::close(fd);
        gauge(1000);
        return {};
      }
      uint64_t at = static_cast<uint64_t>(cst.st_size), end = at;
      bool ok = at == 0 || writeAll(copy, "\n", 1, at++);
      ok = ok && copyAll(fd, copy, at, &end) && ::fsync(copy) == 0;
      if (!ok) {
        int e = errno;
        while (::ftruncate(copy, cst.st_size) != 0 && errno == EINTR) {
        }
        ::close(copy);
        ::close(fd);
        if (cst.st_size == 0) ::unlink(copyPath.c_str());
        TQ_LOG_ERROR(className(), "Unable to move %s to %s: %s", spool.c_str(), copyPath.c_str(), strerror(e));
        gauge(1000);
        return {};
      }
      ::close(copy);
      std::string dir = tq::deletingLastPathComponent(spool);
      bool removed = ::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK, AT_EACCESS) == 0 &&
                     ::unlink(spool.c_str()) == 0;
      if (!removed && (::ftruncate(fd, 0) != 0 || ::fsync(fd) != 0))
        TQ_LOG_ERROR(className(), "Unable to remove spool file: %s.  This will cause duplicate mail", spool.c_str());
      ::close(fd);
    }
    spoolLock.release();
    gauge(500);
    if (copyPath.empty()) {
      gauge(1000);
      return {};
    }
    _copyPath = copyPath;
    _copy = BerkleyMessageRepository::repositoryWithPath(copyPath);
    MessageList messages = _copy->messagesWithRetrievedIndices(indices);
    gauge(1000);
    return messages;
  } catch (...) {
    gauge(1000);
    throw;
  }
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
