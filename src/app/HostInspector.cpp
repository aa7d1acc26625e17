/*
 * Keeps the host list in memory and changes it by building a whole new list, saving that through
 * the loader and then swapping it in. Values from the panel pass through validate, which
 * normalizes them, and hostWithSettings, which turns them into a new HostObject; the smaller edits
 * copy the listed object and alter one field. Each change ends in commit, which refuses to write
 * when the last reload failed. reload has to come first: before it the list is empty yet counts as
 * editable, so an added host would be saved as the whole list.
 */
#include "app/HostInspector.h"

#include <string.h>
#include <sys/stat.h>

#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "net/CredentialStore.h"
#include "net/TQTLSSession.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

HostInspector::HostInspector(HostLoader& loader) : _loader(loader) {}

bool HostInspector::reload(std::string* error) {
  _hosts.clear();
  // Set again on each reload, so that a file that has become readable unlocks the list after an
  // earlier failure.
  _editable = true;
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as present and goes on to
  // loadHosts. Errors other than ENOENT go there too; only a path that is really absent makes an
  // empty, editable list.
  if (lstat(_loader.path().c_str(), &st) != 0 && errno == ENOENT) return true;
  auto hosts = _loader.loadHosts();
  if (!hosts) {
    _editable = false;
    *error = "The host list " + _loader.path() + " cannot be read; it is left as it is and cannot be changed here.";
    return false;
  }
  _hosts = std::move(*hosts);
  return true;
}

std::vector<std::string> HostInspector::protocols() {
  std::vector<std::string> names;
  // Translators without a protocol name are left out, so an empty protocol can never match in
  // validate.
  for (const auto& c : ProtocolTranslator::translators())
    if (!c.protocol.empty()) names.push_back(c.protocol);
  return names;
}

// An index out of range or an empty slot gives the default values. The password is left empty,
// which changeHost takes as "keep the stored one" when the values come back.
HostSettings HostInspector::settingsOfHost(size_t index) const {
  HostSettings s;
  if (index >= _hosts.size() || !_hosts[index]) return s;
  const HostObject& h = *_hosts[index];
  s.host = h.host();
  s.username = h.username();
  s.protocol = h.protocol();
  s.security = h.security();
  // No configured port becomes 0 here, and hostWithSettings turns 0 back into no configured port.
  s.port = h.configuredPort().value_or(0);
  s.caFile = h.caFile();
  s.fingerprint = h.certificateFingerprint();
  s.enabled = h.enabled();
  s.deleteAfterReceipt = h.deleteAfterReceipt();
  s.retrieveAll = h.retrieveAll();
  s.usesAPOP = h.usesAPOP();
  return s;
}

// Works on the caller's object and stops at the first fault, so after a false some fields are
// already normalized; addHost, changeHost and testSettings pass a copy of their own. "
// Mail.Example.ORG " becomes "mail.example.org", while the user name is trimmed but keeps its
// case.
bool HostInspector::validate(HostSettings& s, std::string* error) {
  s.host = tq::lowercase(std::string(tq::trimmed(s.host)));
  s.username = std::string(tq::trimmed(s.username));
  if (s.host.empty()) {
    *error = tq::localized("You must enter a host.");
    return false;
  }
  if (s.host.find_first_of(" \t\r\n/") != std::string::npos) {
    *error = "\"" + s.host + "\" is not a host name.";
    return false;
  }
  if (s.username.empty()) {
    *error = tq::localized("You must enter a username.");
    return false;
  }
  bool known = false;
  // "pop3" matches here and is stored as "POP3" below; the exact comparisons with "POP3" here and
  // in hostWithSettings rely on that.
  for (const auto& p : protocols()) known = known || tq::equalsIgnoringCase(p, s.protocol);
  if (!known) {
    *error = "The protocol must be one of IMAP4, IMAP2, POP2 and POP3.";
    return false;
  }
  s.protocol = tq::uppercase(s.protocol);
  if (s.port < 0 || s.port > 65535) {
    *error = "The port must be a number from 1 to 65535 (or empty for the protocol's own).";
    return false;
  }
  if (s.protocol != "POP3") s.usesAPOP = false;
  s.caFile = std::string(tq::trimmed(s.caFile));
  if (!s.caFile.empty()) {
    bool isDirectory = false;
    // A relative path would depend on the working directory, so it is refused before the file
    // system is asked.
    if (s.caFile[0] != '/' || !tq::FileManager::fileExists(s.caFile, &isDirectory) || isDirectory) {
      *error = "There is no CA file at " + s.caFile + " (give the full path of a PEM file).";
      return false;
    }
    s.caFile = tq::standardizePath(s.caFile);
  }
  // A blank fingerprint means no pin and is cleared. One that is not blank but normalizes to
  // nothing is refused, so a typing error does not silently turn pinning off.
  if (!std::string(tq::trimmed(s.fingerprint)).empty()) {
    std::string normal = tq::TQTLSSession::normalizedFingerprint(s.fingerprint);
    if (normal.empty()) {
      *error = "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits).";
      return false;
    }
    s.fingerprint = normal;
  } else {
    s.fingerprint.clear();
  }
  return true;
}

std::shared_ptr<HostObject> HostInspector::hostWithSettings(const HostSettings& s, const HostObject* base) {
  auto host = base ? std::make_shared<HostObject>(*base) : std::make_shared<HostObject>();
  host->forgetPassword();  // the copy's: a typed one is set below
  host->setHost(s.host);
  host->setUsername(s.username);
  host->setProtocol(s.protocol);
  host->setSecurity(s.security);
  host->setConfiguredPort(s.port > 0 ? std::optional<int>(s.port) : std::nullopt);
  host->setCAFile(s.caFile);
  host->setCertificateFingerprint(s.fingerprint);
  host->setEnabled(s.enabled);
  host->setDeleteAfterReceipt(s.deleteAfterReceipt);
  host->setRetrieveAll(s.retrieveAll);
  host->setUsesAPOP(s.usesAPOP && s.protocol == "POP3");
  if (!s.password.empty()) host->setPassword(s.password);  // whole: no length limit
  return host;
}

// Host names match in any case, user names exactly. The protocol does not count, so one user at
// one host cannot be added once for POP3 and again for IMAP4. `except` is the slot being edited;
// SIZE_MAX leaves out none.
bool HostInspector::isListed(const HostList& hosts, const std::string& host, const std::string& user,
                             size_t except) const {
  for (size_t i = 0; i < hosts.size(); ++i)
    if (i != except && hosts[i] && tq::equalsIgnoringCase(hosts[i]->host(), host) && hosts[i]->username() == user)
      return true;
  return false;
}

// The order matters: the file first, then the list in memory, then the handler, which therefore
// finds the new list in hosts(). A failed save returns before _hosts is touched.
bool HostInspector::commit(HostList next, std::string* error) {
  if (!_editable) {
    *error = "The host list cannot be read, so it is not changed.";
    return false;
  }
  if (!_loader.saveHosts(next)) {
    *error = "The host list " + _loader.path() + " could not be saved; nothing was changed.";
    return false;
  }
  _hosts = std::move(next);
  if (_listChanged) _listChanged();
  return true;
}

namespace {
const char* kNoPasswordWarning = "You have not entered a password for this host and username.";
}

bool HostInspector::addHost(HostSettings settings, std::string* error, std::string* warning) {
  if (!validate(settings, error)) return false;
  if (isListed(_hosts, settings.host, settings.username, SIZE_MAX)) {
    *error = settings.username + "@" + settings.host + " is already in the host list.";
    return false;
  }
  auto host = hostWithSettings(settings);
  // Copies the pointers only; the unchanged hosts are shared by the old and the new list.
  HostList next = _hosts;
  next.push_back(host);
  if (!commit(std::move(next), error)) return false;
  if (warning && settings.password.empty()) *warning = tq::localized(kNoPasswordWarning);
  return true;
}

bool HostInspector::changeHost(size_t index, HostSettings settings, std::string* error, std::string* warning) {
  if (index >= _hosts.size() || !_hosts[index]) {
    *error = tq::localized("You must first select a host.");
    return false;
  }
  if (!validate(settings, error)) return false;
  if (isListed(_hosts, settings.host, settings.username, index)) {
    *error = settings.username + "@" + settings.host + " is already in the host list.";
    return false;
  }
  const HostObject& old = *_hosts[index];
  // The same comparison as in isListed, so changing only the case of the host name is not a rename
  // and leaves the stored password where it is.
  bool renamed = !tq::equalsIgnoringCase(old.host(), settings.host) || old.username() != settings.username;
  auto host = hostWithSettings(settings, &old);
  auto store = _loader.credentialStore();
  if (renamed && settings.password.empty() && store) {
    // The stored password follows the account to its new name.
    std::string why;
    if (auto kept = store->passwordForHost(old.host(), old.username(), &why)) {
      host->setPassword(*kept);
      // Wipes the local copy of the password; a plain memset just before the string is freed could
      // be optimized away.
      explicit_bzero(kept->data(), kept->size());
    } else if (warning) {
      *warning = tq::localized(kNoPasswordWarning);
    }
  }
  // Taken by value before the commit, because `old` refers to an object that may be gone once
  // commit has replaced _hosts.
  const std::string oldHost = old.host(), oldUser = old.username();
  HostList next = _hosts;
  next[index] = host;
  if (!commit(std::move(next), error)) return false;
  // Runs only after the save, so a refused change keeps the old password. A file may list an
  // account twice, and then the other entry still needs it.
  if (renamed && store && !isListed(_hosts, oldHost, oldUser, SIZE_MAX)) {
    std::string why;
    store->removePasswordForHost(oldHost, oldUser, &why);
  }
  return true;
}

bool HostInspector::setEnabled(size_t index, bool enabled, std::string* error) {
  if (index >= _hosts.size() || !_hosts[index]) {
    *error = tq::localized("You must first select a host.");
    return false;
  }
  // Nothing to change counts as success, without writing the file or calling the handler.
  if (_hosts[index]->enabled() == enabled) return true;
  auto host = std::make_shared<HostObject>(*_hosts[index]);
  host->setEnabled(enabled);
  HostList next = _hosts;
  next[index] = host;
  return commit(std::move(next), error);
}

bool HostInspector::pinCertificate(size_t index, const std::string& fingerprint, std::string* error) {
  if (index >= _hosts.size() || !_hosts[index]) {
    *error = tq::localized("You must first select a host.");
    return false;
  }
  std::string normal = tq::TQTLSSession::normalizedFingerprint(fingerprint);
  // Input that normalizes to nothing is refused and not saved as an empty fingerprint, which would
  // mean no pin.
  if (normal.empty()) {
    *error = "The certificate fingerprint must be a SHA-256 fingerprint (64 hexadecimal digits).";
    return false;
  }
  auto host = std::make_shared<HostObject>(*_hosts[index]);
  host->setCertificateFingerprint(normal);
  HostList next = _hosts;
  next[index] = host;
  return commit(std::move(next), error);
}

bool HostInspector::deleteHost(size_t index, std::string* error) {
  if (_hosts.empty()) {
    *error = tq::localized("There must be a host defined.");
    return false;
  }
  if (index >= _hosts.size() || !_hosts[index]) {
    *error = tq::localized("You must first select a host.");
    return false;
  }
  // Keeps the host alive past the commit, since its names are needed for the credential store
  // afterwards.
  auto removed = _hosts[index];
  HostList next = _hosts;
  // Later hosts move down by one: after deleting index 1 of three, the former index 2 is index 1,
  // so indexes held by a caller must be read anew.
  next.erase(next.begin() + static_cast<std::ptrdiff_t>(index));
  if (!commit(std::move(next), error)) return false;
  if (auto store = _loader.credentialStore();
      store && !isListed(_hosts, removed->host(), removed->username(), SIZE_MAX)) {
    std::string why;
    store->removePasswordForHost(removed->host(), removed->username(), &why);
  }
  return true;
}

ConnectionTest::Result HostInspector::testSettings(const HostSettings& settings, const HostObject* base) {
  HostSettings s = settings;
  std::string error;
  // Checked on a copy, so the panel's values stay as typed; a fault comes back as the result's
  // text without any connection.
  if (!validate(s, &error)) {
    ConnectionTest::Result r;
    r.text = error;
    return r;
  }
  auto host = hostWithSettings(s, base);
  // Takes off the typed password that hostWithSettings has just set; it travels as the argument
  // below instead, where nullopt says that none was typed.
  host->forgetPassword();
  return ConnectionTest::testHost(*host, s.password.empty() ? std::nullopt : std::optional<std::string>(s.password));
}

}  // namespace mirabox
