// Deferred posting: a notification enqueued "as soon as possible" is posted
// at the end of the current run-loop pass; one whose name and sender equal a
// queued one is coalesced into it. The default queue belongs to the main run
// loop, which flushes it at the end of every pass.
#pragma once

#include <mutex>
#include <vector>

#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

namespace tq {

class NotificationQueue {
 public:
  enum PostingStyle { PostWhenIdle = 1, PostASAP = 2, PostNow = 3 };
  enum Coalescing { CoalesceNone = 0, CoalesceOnName = 1, CoalesceOnSender = 2 };

  explicit NotificationQueue(NotificationCenter& center = NotificationCenter::defaultCenter());

  static NotificationQueue& defaultQueue();

  void enqueue(const Notification& n, PostingStyle style, int coalesce = CoalesceOnName | CoalesceOnSender);
  // Posts everything queued, in order; called by the run loop.
  void flush();
  size_t pendingCount() const;

 private:
  NotificationCenter& _center;
  mutable std::mutex _mutex;
  std::vector<Notification> _queue;
};

}  // namespace tq
