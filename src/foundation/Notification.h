// A named event with a sender and a user-info dictionary. The sender is an
// identity only (never dereferenced by the notification system); user-info
// values are any copyable value.
#pragma once

#include <any>
#include <map>
#include <string>

namespace tq {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  const void* sender = nullptr;
  UserInfo userInfo;

  // The user-info value under key as T, or nullptr.
  template <typename T>
  const T* value(const std::string& key) const {
    auto it = userInfo.find(key);
    if (it == userInfo.end()) return nullptr;
    return std::any_cast<T>(&it->second);
  }
};

}  // namespace tq
