// Exclusive access to a file between processes. The lock is a file named
// after the guarded file with ".lock" appended, created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW) and holding "host,user,pid" (the host name,
// the user's full name and the process id, no line end). While it is held,
// an fcntl lock (an open-file-description lock, which closing other
// descriptors of the file does not drop) is also held on the guarded file
// when it exists, so that other mail programs that lock with fcntl only and
// this program keep out of each other.
//
// The lock file is removed only by its holder, and only while it still
// holds the holder's own contents. A lock file naming a process on this
// host that no longer exists is taken over; any other is broken only by a
// forced lock, which removes it and creates it exclusively again.
//
// Every live lock object is in a process-wide registry; unlockAll releases
// them all (at termination, and from the fatal-error hook). Lock objects are
// owned by whoever created them (usually through std::shared_ptr) and are
// released when they go away. The registry and each object may be used
// from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/FileDescriptor.h"

namespace tq {

class TQLockFile {
 public:
  static constexpr const char* kLockFileTimeoutKey = "LockFileTimeout";
  static constexpr const char* kLockFileRetriesKey = "LockFileRetries";

  // lockWithPath: a lock object for the guarded path (not yet locked).
  static std::shared_ptr<TQLockFile> lockWithPath(const std::string& path);

  TQLockFile();  // init: no path; locking it succeeds and does nothing
  explicit TQLockFile(const std::string& guardedPath);
  ~TQLockFile();
  TQLockFile(const TQLockFile&) = delete;
  TQLockFile& operator=(const TQLockFile&) = delete;

  // Both first release a held lock. setFile takes the guarded path (the
  // lock file is it plus ".lock", standardised); setLockFilePath the lock
  // file's own path (standardised, no suffix added; the guarded file is
  // the path without a ".lock" suffix, if it has one).
  void setFile(const std::string& guardedPath);
  void setLockFilePath(const std::string& lockFilePath);
  // A lock file whose name is not the guarded file's plus ".lock" (a
  // mailbox's ".lock" beside its "mbox"); the fcntl guard is on
  // guardedPath. Both standardised; a held lock is released first.
  void setLockFilePathGuardingFile(const std::string& lockFilePath, const std::string& guardedPath);
  // Both give the lock file's path.
  std::string file() const;
  std::string lockFilePath() const;

  bool lock() { return lockWithForce(false); }
  // True when the lock is held afterwards. Up to retryAttempts tries,
  // timeout microseconds apart; with force an existing lock file is
  // removed first and, when the tries are used up, once more.
  bool lockWithForce(bool force);
  // True when no lock is held afterwards: with no path, true; when not
  // holding, false; otherwise the lock file is removed (if still ours) and
  // true, or false when it cannot be removed (still held then).
  bool unlock();
  bool hasLock() const;
  // While the lock is held: makes sure that its fcntl guard is on the file
  // now at the guarded path, taking it when that file appeared (or was put
  // there by someone else) after the lock was taken. False when not
  // holding, or when another program holds an fcntl lock on the file.
  bool ensureGuard();

  uint32_t timeout() const;
  void setTimeout(uint32_t microseconds);
  uint32_t retryAttempts() const;
  void setRetryAttempts(uint32_t attempts);

  // The current lock file's fields; "?", "?" and -1 unless it has exactly
  // three comma-separated fields.
  std::string lockingHost() const;
  std::string lockingUser() const;
  int64_t lockingProcess() const;

  std::string description() const;

  // The class-level unlock: releases every registered lock.
  static void unlockAll();
  static void registerLock(TQLockFile* lock);
  static void unregisterLock(TQLockFile* lock);

  // For rewriters that rename a new file over a guarded one: before the
  // rename, a held lock whose fcntl guard is on the file (dev, ino) takes
  // the same guard on the replacement, open as `replacementFd`; the answer
  // is a descriptor holding it, or -1 when no lock guards that file. After
  // a successful rename, commitGuardReplacement moves the lock over to it
  // (the old guard is dropped); otherwise close the descriptor.
  static int prepareGuardReplacement(dev_t dev, ino_t ino, int replacementFd);
  static void commitGuardReplacement(dev_t dev, ino_t ino, int lockedFd);

  // Registers "LockFileTimeout" and "LockFileRetries" unless present.
  static void registerDefaults();

 private:
  enum class Created { Yes, Exists, Failed };

  void releaseLocked();  // unlock with _mutex held
  Created createLockFile(const std::string& contents);
  bool takeGuard();
  void dropGuard();
  bool stillOurs() const;
  bool removeIfStale();
  void removeLockFileIgnoringErrors();
  void unlistHeld();  // takes the lock file off the crash handler's list
  std::string readLockFile() const;

  mutable std::recursive_mutex _mutex;
  std::string _lockFile;
  std::string _guardedFile;
  bool _hasLock = false;
  uint32_t _timeout = 1000000;
  uint32_t _retryAttempts = 60;
  // What this object wrote, and which file it created.
  std::string _contents;
  dev_t _lockDev = 0;
  ino_t _lockIno = 0;
  int _heldSlot = -1;  // in TQHeldLockPaths
  // The fcntl guard on the guarded file.
  FileDescriptor _guardFd;
  short _guardType = 0;
  dev_t _guardDev = 0;
  ino_t _guardIno = 0;
};

}  // namespace tq
