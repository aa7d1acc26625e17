#include "foundation/NotificationCenter.h"

#include <algorithm>

namespace tq {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const void* sender,
                                     Handler handler) {
  auto e = std::make_shared<Entry>(Entry{observer, name, sender, std::move(handler)});
  std::lock_guard<std::mutex> g(_mutex);
  _entries.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> g(_mutex);
  std::erase_if(_entries, [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer) return false;
    e->alive = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* sender) {
  std::lock_guard<std::mutex> g(_mutex);
  std::erase_if(_entries, [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer) return false;
    if (!name.empty() && e->name != name) return false;
    if (sender && e->sender != sender) return false;
    e->alive = false;
    return true;
  });
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard<std::mutex> g(_mutex);
    for (const auto& e : _entries)
      if ((e->name.empty() || e->name == n.name) && (!e->sender || e->sender == n.sender)) matching.push_back(e);
  }
  for (const auto& e : matching) {
    bool alive;
    {
      std::lock_guard<std::mutex> g(_mutex);
      alive = e->alive;
    }
    if (alive) e->handler(n);
  }
}

void NotificationCenter::post(const std::string& name, const void* sender, UserInfo userInfo) {
  post(Notification{name, sender, std::move(userInfo)});
}

size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> g(_mutex);
  return _entries.size();
}

}  // namespace tq
