/*
 * Keeps passwords in a map keyed by the pair of host and user, with lookups and changes made under
 * one mutex. Lookups return copies, and removal and destruction overwrite the map's password bytes
 * before freeing them.
 */
#include "net/MemoryCredentialStore.h"

#include <string.h>

namespace tq {

// No lock is taken: destruction requires that no other thread still uses the store.
MemoryCredentialStore::~MemoryCredentialStore() {
  for (auto& entry : _passwords) explicit_bzero(entry.second.data(), entry.second.size());
}

std::optional<std::string> MemoryCredentialStore::passwordForHost(const std::string& host, const std::string& user,
                                                                  std::string* error) {
  if (error) error->clear();
  std::lock_guard<std::mutex> g(_lock);
  auto it = _passwords.find({host, user});
  if (it == _passwords.end()) return std::nullopt;
  return it->second;
}

bool MemoryCredentialStore::setPasswordForHost(const std::string& password, const std::string& host,
                                               const std::string& user, std::string* error) {
  std::lock_guard<std::mutex> g(_lock);
  _passwords[{host, user}] = password;
  return true;
}

bool MemoryCredentialStore::removePasswordForHost(const std::string& host, const std::string& user,
                                                  std::string* error) {
  std::lock_guard<std::mutex> g(_lock);
  auto it = _passwords.find({host, user});
  if (it != _passwords.end()) {
    // Wipe first, since after erase the string's memory is already released; explicit_bzero is
    // used because a plain memset before a free may be optimized away.
    explicit_bzero(it->second.data(), it->second.size());
    _passwords.erase(it);
  }
  return true;
}

size_t MemoryCredentialStore::count() const {
  std::lock_guard<std::mutex> g(_lock);
  return _passwords.size();
}

}  // namespace tq
