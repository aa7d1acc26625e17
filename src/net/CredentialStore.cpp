#include "net/CredentialStore.h"

#include <mutex>

#include "net/SecretServiceCredentialStore.h"

namespace tq {

namespace {
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<CredentialStore>& installedStore() {
  static std::shared_ptr<CredentialStore> store;
  return store;
}
}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::defaultStore() {
  std::lock_guard<std::mutex> g(storeMutex());
  auto& store = installedStore();
  if (!store) store = std::make_shared<SecretServiceCredentialStore>();
  return store;
}

void CredentialStore::setDefaultStore(std::shared_ptr<CredentialStore> store) {
  std::lock_guard<std::mutex> g(storeMutex());
  installedStore() = std::move(store);
}

}  // namespace tq
