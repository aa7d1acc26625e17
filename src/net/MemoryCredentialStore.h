// A credential store that keeps passwords in this process's memory only:
// for tests, and for a session that must not touch the desktop keyring.
// Safe to share between threads.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "net/CredentialStore.h"

namespace tq {

class MemoryCredentialStore : public CredentialStore {
 public:
  ~MemoryCredentialStore() override;
  std::string storeName() const override { return "the memory store"; }
  std::optional<std::string> passwordForHost(const std::string& host, const std::string& user,
                                             std::string* error) override;
  bool setPasswordForHost(const std::string& password, const std::string& host, const std::string& user,
                          std::string* error) override;
  bool removePasswordForHost(const std::string& host, const std::string& user, std::string* error) override;

  size_t count() const;

 private:
  mutable std::mutex _lock;
  std::map<std::pair<std::string, std::string>, std::string> _passwords;
};

}  // namespace tq
