// The desktop keyring as a credential store: the Secret Service over D-Bus,
// through libsecret. Each password is one item of the default collection
// with the attributes "host" and "user" under the schema
// "org.mirabox.Password", labelled "Mirabox: USER@HOST". When no session
// bus or no keyring is reachable, every call fails at once with a clear
// error (no password is ever kept elsewhere instead). Calls block the
// calling thread until the keyring answers.
#pragma once

#include "net/CredentialStore.h"

namespace tq {

class SecretServiceCredentialStore : public CredentialStore {
 public:
  static constexpr const char* kSchemaName = "org.mirabox.Password";

  std::string storeName() const override { return "the desktop keyring"; }
  std::optional<std::string> passwordForHost(const std::string& host, const std::string& user,
                                             std::string* error) override;
  bool setPasswordForHost(const std::string& password, const std::string& host, const std::string& user,
                          std::string* error) override;
  bool removePasswordForHost(const std::string& host, const std::string& user, std::string* error) override;
};

}  // namespace tq
