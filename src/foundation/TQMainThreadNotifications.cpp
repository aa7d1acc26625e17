/*
 * Decides, for each notification, between posting it here and now and handing the post to the
 * default work queue. The two name-based forms only build a Notification and pass it to
 * postNotificationToMainThread, leaving the center at its default argument.
 */
#include "foundation/TQMainThreadNotifications.h"

#include "foundation/TQThread.h"
#include "foundation/TQWorkQueue.h"

namespace tq {

void TQMainThreadNotifications::postNotificationToMainThread(const Notification& notification, bool toMainThread,
                                                             NotificationCenter& center) {
  // On the main thread the post is direct even when main-thread delivery was asked for, so
  // observers have run by the time the call returns.
  if (!toMainThread || TQThread::isMainThread()) {
    center.post(notification);
    return;
  }
  NotificationCenter* c = &center;  // the centers live as long as the process
  TQWorkQueue::defaultQueue().performSelectorTarget("postNotification:", notification.name,
                                                    [c, notification] { c->post(notification); });
}

void TQMainThreadNotifications::postNotificationNameObjectUserInfoToMainThread(const std::string& name,
                                                                               const void* sender, UserInfo userInfo,
                                                                               bool toMainThread) {
  postNotificationToMainThread(Notification{name, sender, std::move(userInfo)}, toMainThread);
}

void TQMainThreadNotifications::postNotificationNameObjectToMainThread(const std::string& name, const void* sender,
                                                                       bool toMainThread) {
  postNotificationToMainThread(Notification{name, sender, {}}, toMainThread);
}

}  // namespace tq
