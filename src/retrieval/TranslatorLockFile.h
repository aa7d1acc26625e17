// The lock file "PATH.lock" of a file the translators write (the temporary
// mail file, the destination): created with O_CREAT|O_EXCL|O_NOFOLLOW,
// holding "host,user,pid", removed only by its holder. A contended lock is
// tried "LockFileRetries" times, "LockFileTimeout" microseconds apart; a
// forced lock breaks another holder's file. The object owns the lock it
// holds and removes it when it goes away.
#pragma once

#include <string>

namespace mirabox {

class TranslatorLockFile {
 public:
  // The guarded file's path; the lock file is that path with ".lock".
  explicit TranslatorLockFile(const std::string& guardedPath);
  ~TranslatorLockFile();
  TranslatorLockFile(const TranslatorLockFile&) = delete;
  TranslatorLockFile& operator=(const TranslatorLockFile&) = delete;

  // Releases a held lock first.
  void setFile(const std::string& guardedPath);
  const std::string& lockFilePath() const { return _lockFile; }

  bool lock() { return lockWithForce(false); }
  bool lockWithForce(bool force);
  // True when no lock is held afterwards.
  bool unlock();
  bool hasLock() const { return _hasLock; }
  // The holder's process id from the lock file; -1 when unreadable.
  int lockingProcess() const;

 private:
  bool writeContents(int fd);

  std::string _lockFile;
  bool _hasLock = false;
};

}  // namespace mirabox
