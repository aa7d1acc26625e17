#include "retrieval/TranslatorLockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

namespace {

long long setting(const char* key, long long fallback) {
  auto value = tq::TQUserDefaults::standardUserDefaults().stringForKey(key);
  return value ? tq::integerPrefix(*value) : fallback;
}

}  // namespace

TranslatorLockFile::TranslatorLockFile(const std::string& guardedPath) { setFile(guardedPath); }

TranslatorLockFile::~TranslatorLockFile() { unlock(); }

void TranslatorLockFile::setFile(const std::string& guardedPath) {
  unlock();
  _lockFile = guardedPath.empty() ? std::string() : tq::standardizePath(guardedPath + ".lock");
}

bool TranslatorLockFile::writeContents(int fd) {
  std::string contents = tq::stringWithFormat("%s,%s,%d", tq::ProcessInfo::hostName().c_str(),
                                              tq::ProcessInfo::fullUserName().c_str(),
                                              tq::ProcessInfo::processIdentifier());
  bool ok = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
  if (close(fd) != 0) ok = false;
  return ok;
}

bool TranslatorLockFile::lockWithForce(bool force) {
  if (_lockFile.empty()) return true;
  if (_hasLock) return true;
  if (force) unlink(_lockFile.c_str());
  long long attempts = std::max<long long>(setting("LockFileRetries", 60), 0);
  long long pause = std::max<long long>(setting("LockFileTimeout", 1000000), 0);
  for (long long attempt = 0; attempt < attempts; ++attempt) {
    int fd = open(_lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      _hasLock = writeContents(fd);
      if (!_hasLock) unlink(_lockFile.c_str());
      return _hasLock;
    }
    if (attempt + 1 < attempts) std::this_thread::sleep_for(std::chrono::microseconds(pause));
  }
  if (!force) return false;
  unlink(_lockFile.c_str());
  int fd = open(_lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_TRUNC, 0666);
  if (fd < 0) return false;
  _hasLock = writeContents(fd);
  return _hasLock;
}

bool TranslatorLockFile::unlock() {
  if (_lockFile.empty() || !_hasLock) return !_hasLock;
  if (unlink(_lockFile.c_str()) != 0 && errno != ENOENT) return false;
  _hasLock = false;
  return true;
}

int TranslatorLockFile::lockingProcess() const {
  std::string contents;
  if (!tq::FileManager::readFile(_lockFile, contents)) return -1;
  auto fields = tq::split(contents, ',');
  if (fields.size() != 3) return -1;
  return static_cast<int>(tq::integerPrefix(fields[2]));
}

}  // namespace mirabox
