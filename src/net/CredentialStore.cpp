/*
 * Holds the process's one credential store and the maker that builds it on demand, both in
 * function-local statics reached under one mutex. Callers get shared ownership, so a store
 * replaced later lives on while somebody still uses it.
 */
#include "net/CredentialStore.h"

#include <mutex>

#include "foundation/TQException.h"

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
std::function<std::shared_ptr<CredentialStore>()>& storeMaker() {
  static std::function<std::shared_ptr<CredentialStore>()> maker;
  return maker;
}
}  // namespace

std::shared_ptr<CredentialStore> CredentialStore::defaultStore() {
  std::lock_guard<std::mutex> g(storeMutex());
  auto& store = installedStore();
  // The maker runs with the mutex held, so it must not call these static functions itself. Its
  // result is kept, and later calls reuse it.
  if (!store && storeMaker()) store = storeMaker()();
  if (!store)
    TQException::raise(kInternalInconsistencyException,
                       "There is no credential store: none was installed or registered.");
  return store;
}

void CredentialStore::setDefaultStore(std::shared_ptr<CredentialStore> store) {
  std::lock_guard<std::mutex> g(storeMutex());
  installedStore() = std::move(store);
}

void CredentialStore::setDefaultStoreMaker(std::function<std::shared_ptr<CredentialStore>()> maker) {
  std::lock_guard<std::mutex> g(storeMutex());
  storeMaker() = std::move(maker);
}

}  // namespace tq
