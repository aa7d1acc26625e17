// Exclusive use of one local mailbox between processes, taken the way every
// Mirabox program and the other Linux mail programs take it:
//   - the mailbox's lock file ".lock" beside "mbox", holding "host,user,pid",
//     with an fcntl lock on "mbox" (TQLockFile; the object is shared with
//     the BerkleyMailbox of the same file, which holds it while open), and
//   - the dotlock "mbox.lock" beside the mailbox file, as mutt, procmail and
//     Debian's dotlockfile make it (created exclusively, holding our process
//     id and a line feed), so that a program that locks with the dotlock
//     only stays out too, and one holding it keeps Mirabox out.
// A dotlock naming a process that no longer runs is taken over; one that
// names no process is taken over once it is five minutes old (the rule of
// the other dotlock programs).
//
// One MailboxLock per mailbox file in a process (a registry by
// standardized path that does not keep it alive). Uses are counted: a Hold
// taken while another Hold of this process exists (on any thread) only
// adds to the count, and the files are let go with the last Hold. Each
// repository still serialises its own operations under its own mutex.
//
// A Hold that cannot be had at once is tried again every 50 ms for up to
// "MailboxLockTimeout" seconds (default 5: longer than any append or
// compaction of a common mailbox takes) and then fails with a text naming
// the holder; nothing has been changed then. After the user chose to open
// a locked mailbox anyway (setUsedWithoutLock), a Hold that cannot be had
// goes ahead without it.
//
// The lock objects and Holds may be used from any thread. A Hold belongs
// to whoever made it and releases on destruction.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/TQLockFile.h"

namespace mirabox {

class MailboxLock {
 public:
  static constexpr const char* kTimeoutKey = "MailboxLockTimeout";
  static constexpr const char* kDefaultTimeout = "5";

  // The lock of the mailbox file (found or made).
  static std::shared_ptr<MailboxLock> forMailbox(const std::string& mailboxFilePath);
  explicit MailboxLock(std::string mailboxFilePath);  // use forMailbox
  ~MailboxLock();
  MailboxLock(const MailboxLock&) = delete;
  MailboxLock& operator=(const MailboxLock&) = delete;

  const std::string& path() const { return _path; }
  std::string dotlockPath() const { return _path + ".lock"; }
  // The ".lock" lock file with its fcntl guard on the mailbox file.
  const std::shared_ptr<tq::TQLockFile>& lockFile() const { return _lockFile; }
  // Whether a Hold of this process is in effect.
  bool isHeld() const;
  // The mailbox was opened although another program holds it.
  void setUsedWithoutLock(bool flag);
  // For a mailbox opened for the user: takes the lock file (TQLockFile's
  // lockWithForce) and keeps it after the Holds in effect end.
  bool lockForOpen(bool force);
  // Releases the lock file now, or, while Holds are in effect, with the last.
  void unlockWhenIdle();

  // The "MailboxLockTimeout" in effect, in seconds.
  static double timeoutSeconds();

  class Hold {
   public:
    // Raises TQFileException with the reason when the lock cannot be had.
    // With createMissing a missing mailbox file is made (empty, mode 0600)
    // under the lock file, so that the fcntl lock guards it before anything
    // is written.
    explicit Hold(const std::string& mailboxFilePath, bool createMissing = false);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // The same without raising: nothing, with the reason.
    static std::unique_ptr<Hold> tryHold(const std::string& mailboxFilePath, std::string* why);

   private:
    struct Quiet {};
    Hold(const std::string& mailboxFilePath, bool createMissing, std::string* why, Quiet);
    std::shared_ptr<MailboxLock> _lock;
    bool _held = false;
  };

 private:
  bool acquire(bool createMissing, std::string* why);
  void release();
  // One try at every part; false (with the reason) leaves nothing taken.
  bool tryOnce(bool createMissing, std::string* why);
  bool takeDotlock(std::string* why);
  bool removeStaleDotlock();
  void dropDotlock();
  std::string title() const;

  std::string _path;
  std::shared_ptr<tq::TQLockFile> _lockFile;
  mutable std::mutex _mutex;  // the count and the parts; held while acquiring
  int _holds = 0;
  bool _tookLockFile = false;  // the Holds took the lock file and let it go with the last
  bool _usedWithoutLock = false;
  bool _unlocked = false;  // the current Holds go ahead without the lock
  bool _dotlockHeld = false;
  dev_t _dotlockDev = 0;
  ino_t _dotlockIno = 0;
  int _dotlockSlot = -1;  // in tq::TQHeldLockPaths
};

}  // namespace mirabox
