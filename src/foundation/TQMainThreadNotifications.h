// Posting notifications for delivery on the main thread (operations added
// to the notification center). Posted from the main thread, or without
// main-thread delivery, a notification goes out at once in the calling
// thread; otherwise its posting is queued on the default work queue and the
// call returns at once. Queued notifications keep their order among
// themselves and with other queued tasks. The notification is copied.
#pragma once

#include <string>

#include "foundation/Notification.h"
#include "foundation/NotificationCenter.h"

namespace tq {

class TQMainThreadNotifications {
 public:
  // postNotification:toMainThread:
  static void postNotificationToMainThread(const Notification& notification, bool toMainThread,
                                           NotificationCenter& center = NotificationCenter::defaultCenter());
  // postNotificationName:object:userInfo:toMainThread:
  static void postNotificationNameObjectUserInfoToMainThread(const std::string& name, const void* sender,
                                                             UserInfo userInfo, bool toMainThread);
  // postNotificationName:object:toMainThread:
  static void postNotificationNameObjectToMainThread(const std::string& name, const void* sender, bool toMainThread);
};

}  // namespace tq
