// Observers by name and sender; posting delivers synchronously, in the
// posting thread, to every matching observer in registration order. An empty
// name or a null sender in a registration matches any. Thread-safe; an
// observer removed during a post is not called afterwards.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Notification.h"

namespace tq {

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  // observer is an identity used for removal.
  void addObserver(const void* observer, const std::string& name, const void* sender, Handler handler);
  void removeObserver(const void* observer);
  void removeObserver(const void* observer, const std::string& name, const void* sender);

  void post(const Notification& notification);
  void post(const std::string& name, const void* sender, UserInfo userInfo = {});

  size_t observerCount() const;

 private:
  struct Entry {
    const void* observer;
    std::string name;
    const void* sender;
    Handler handler;
    bool alive = true;
  };
  mutable std::mutex _mutex;
  std::vector<std::shared_ptr<Entry>> _entries;
};

}  // namespace tq
