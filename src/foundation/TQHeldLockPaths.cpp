// TQHeldLockPaths: a fixed table of slots, each free, being written, or
// listed; a slot is claimed by compare-and-swap and read by the handler
// only while it is listed.
#include "foundation/TQHeldLockPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tq {

namespace {
enum State : int { kFree = 0, kWriting = 1, kListed = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  dev_t dev = 0;
  ino_t ino = 0;
  char path[TQHeldLockPaths::kPathSize] = {};
};

Slot slots[TQHeldLockPaths::kSlots];
}  // namespace

int TQHeldLockPaths::add(const std::string& path, dev_t dev, ino_t ino) {
  if (path.empty() || path.size() >= kPathSize) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].dev = dev;
    slots[i].ino = ino;
    slots[i].state.store(kListed, std::memory_order_release);
    return i;
  }
  return -1;
}

void TQHeldLockPaths::remove(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  slots[slot].state.store(kFree, std::memory_order_release);
}

int TQHeldLockPaths::removeAllFiles() {
  int removed = 0;
  for (auto& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kListed) continue;
    struct stat st;
    if (lstat(slot.path, &st) != 0 || st.st_dev != slot.dev || st.st_ino != slot.ino) continue;
    if (unlink(slot.path) == 0) ++removed;
  }
  return removed;
}

int TQHeldLockPaths::count() {
  int n = 0;
  for (auto& slot : slots)
    if (slot.state.load() == kListed) ++n;
  return n;
}

}  // namespace tq
