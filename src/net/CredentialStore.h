// Where account passwords are kept: an abstract store keyed by host name and
// user name. The process-wide default is the desktop keyring
// (SecretServiceCredentialStore); tests install a MemoryCredentialStore.
// Passwords pass through these calls only as values; a store never writes
// one to a file or a log, and no error text carries one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tq {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // A short name for messages ("the desktop keyring").
  virtual std::string storeName() const = 0;
  // The password, or nothing: *error stays empty when the store simply has
  // none, and says why when the store could not be asked.
  virtual std::optional<std::string> passwordForHost(const std::string& host, const std::string& user,
                                                     std::string* error) = 0;
  virtual bool setPasswordForHost(const std::string& password, const std::string& host, const std::string& user,
                                  std::string* error) = 0;
  // Removing a password that is not there succeeds.
  virtual bool removePasswordForHost(const std::string& host, const std::string& user, std::string* error) = 0;

  // The process-wide store, made on first use by the registered maker (the
  // desktop keyring: NetBuiltins registers it) unless another was installed.
  // Raises NSInternalInconsistencyException when there is neither.
  static std::shared_ptr<CredentialStore> defaultStore();
  // Installs a store (tests, or a program with a keyring of its own); null
  // goes back to the registered maker's store.
  static void setDefaultStore(std::shared_ptr<CredentialStore> store);
  // What defaultStore() makes when no store is installed.
  static void setDefaultStoreMaker(std::function<std::shared_ptr<CredentialStore>()> maker);
};

}  // namespace tq
