#include "foundation/NotificationQueue.h"

namespace tq {

NotificationQueue::NotificationQueue(NotificationCenter& center) : _center(center) {}

NotificationQueue& NotificationQueue::defaultQueue() {
  static NotificationQueue queue;
  return queue;
}

void NotificationQueue::enqueue(const Notification& n, PostingStyle style, int coalesce) {
  {
    std::lock_guard<std::mutex> g(_mutex);
    if (coalesce != CoalesceNone) {
      for (const auto& q : _queue) {
        bool same = true;
        if (coalesce & CoalesceOnName) same = same && q.name == n.name;
        if (coalesce & CoalesceOnSender) same = same && q.sender == n.sender;
        if (same) return;
      }
    }
    if (style != PostNow) {
      _queue.push_back(n);
      return;
    }
  }
  _center.post(n);
}

void NotificationQueue::flush() {
  std::vector<Notification> pending;
  {
    std::lock_guard<std::mutex> g(_mutex);
    pending.swap(_queue);
  }
  for (const auto& n : pending) _center.post(n);
}

size_t NotificationQueue::pendingCount() const {
  std::lock_guard<std::mutex> g(_mutex);
  return _queue.size();
}

}  // namespace tq
