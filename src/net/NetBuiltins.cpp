/*
 * Registers a maker rather than a store, so no keyring object exists until defaultStore() first
 * needs one.
 */
#include "net/NetBuiltins.h"

#include <memory>

#include "net/CredentialStore.h"
#include "net/SecretServiceCredentialStore.h"

namespace tq {

void NetBuiltins::registerBuiltins() {
  CredentialStore::setDefaultStoreMaker([] { return std::make_shared<SecretServiceCredentialStore>(); });
}

}  // namespace tq
