/*
 * Maps each store call to one blocking libsecret call under a shared schema. The host and user
 * attributes identify an item, so lookup, store and removal must pass the same two names as
 * passwordSchema() declares. A GError is turned into the caller's text by takeError, which also
 * frees it.
 */
#include "net/SecretServiceCredentialStore.h"

#include <libsecret/secret.h>

#include "foundation/TQString.h"

namespace tq {

namespace {

const SecretSchema* passwordSchema() {
  static const SecretSchema* schema = [] {
    auto* s = new SecretSchema{};  // lives until the process ends
    s->name = SecretServiceCredentialStore::kSchemaName;
    s->flags = SECRET_SCHEMA_NONE;
    s->attributes[0].name = "host";
    s->attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s->attributes[1].name = "user";
    s->attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    // The null name ends the attribute list.
    s->attributes[2].name = nullptr;
    return s;
  }();
  return schema;
}

// Takes ownership of gerror, so callers must not touch it afterwards; what completes the phrase
// "could not ...". Both pointers may be null.
void takeError(GError* gerror, std::string* error, const char* what) {
  if (error)
    *error = stringWithFormat("The desktop keyring could not %s: %s", what,
                              gerror && gerror->message ? gerror->message : "unknown error");
  if (gerror) g_error_free(gerror);
}

}  // namespace

std::optional<std::string> SecretServiceCredentialStore::passwordForHost(const std::string& host,
                                                                         const std::string& user, std::string* error) {
  if (error) error->clear();
  GError* gerror = nullptr;
  gchar* password = secret_password_lookup_sync(passwordSchema(), nullptr, &gerror, "host", host.c_str(), "user",
                                                user.c_str(), nullptr);
  if (gerror) {
    takeError(gerror, error, "be read");
    if (password) secret_password_free(password);
    return std::nullopt;
  }
  // Null without a GError means that no item matches; *error stays empty to tell this from a
  // failure.
  if (!password) return std::nullopt;
  std::string result(password);
  secret_password_free(password);  // wipes the copy libsecret kept
  return result;
}

bool SecretServiceCredentialStore::setPasswordForHost(const std::string& password, const std::string& host,
                                                      const std::string& user, std::string* error) {
  GError* gerror = nullptr;
  // The label is only what keyring programs display; storing again for the same host and user
  // updates the item found by its attributes.
  std::string label = stringWithFormat("Mirabox: %s@%s", user.c_str(), host.c_str());
  gboolean ok = secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                           nullptr, &gerror, "host", host.c_str(), "user", user.c_str(), nullptr);
  if (!ok || gerror) {
    takeError(gerror, error, "store the password");
    return false;
  }
  return true;
}

bool SecretServiceCredentialStore::removePasswordForHost(const std::string& host, const std::string& user,
                                                         std::string* error) {
  GError* gerror = nullptr;
  // The call's own result is ignored: it is also false when nothing matched, and only a GError
  // counts as failure.
  secret_password_clear_sync(passwordSchema(), nullptr, &gerror, "host", host.c_str(), "user", user.c_str(), nullptr);
  if (gerror) {
    takeError(gerror, error, "remove the password");
    return false;
  }
  return true;
}

}  // namespace tq
