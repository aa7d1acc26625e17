// The paths of the lock files this process holds, in a preallocated table
// that a fatal-signal handler can read: fixed-size slots of plain chars,
// each published with an atomic state, so that the handler needs neither
// memory allocation nor locks. The lock classes add a path when they create
// their lock file and take it away before they remove it; the crash
// handler removes every file still listed (unlink only, and only when the
// file at the path is still the one that was created: same device and
// inode).
#pragma once

#include <sys/types.h>

#include <string>

namespace tq {

class TQHeldLockPaths {
 public:
  static constexpr int kSlots = 64;
  static constexpr size_t kPathSize = 1024;

  // The slot that now lists the path, or -1 when the table is full or the
  // path too long (the lock then is released only by the ordinary paths).
  static int add(const std::string& path, dev_t dev, ino_t ino);
  // Takes the slot away (-1: nothing).
  static void remove(int slot);
  // Async-signal-safe: unlinks every listed file that is still the one
  // created. Answers how many were removed.
  static int removeAllFiles();
  // How many slots are in use (for tests).
  static int count();
};

}  // namespace tq
