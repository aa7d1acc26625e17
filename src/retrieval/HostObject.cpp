/*
 * Holds one mail account: its fixed fields, a password kept in memory for a time, and a dictionary
 * of optional settings stored as strings. The typed accessors are thin layers over that
 * dictionary, where a missing key stands for the default. loginPassword() tries the possible
 * sources of a password in turn. encodeWithCoder() and initWithCoder() share a field order that
 * carries no names, so a change to one needs the same change in the other and a new class version.
 */
#include "retrieval/HostObject.h"

#include <string.h>

#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/UserDefaults.h"
#include "net/CredentialStore.h"
#include "net/PasswordCommand.h"
#include "net/TerminalPasswordPrompt.h"
#include "retrieval/TQArchiver.h"
#include "retrieval/TQUnarchiver.h"

namespace mirabox {

namespace {

// The Base64 text (RFC 2045 alphabet) that old host list files hold as the
// password; white space is skipped, anything else outside the alphabet
// makes it unreadable.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  bool padding = false;
  // Each character adds 6 bits, and a byte is taken off the top once 8 are there. "TWFu": T (19)
  // and W (22) make 1238 in 12 bits, and 1238 >> 4 is 77, "M"; the 4 bits left over begin the next
  // byte. Bits already used stay in the buffer, but the 0xff mask hides them and the unsigned
  // shift pushes them out.
  for (unsigned char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      // After the first "=" only further "=" and white space are accepted. Padding is not counted,
      // and leftover bits are dropped: "TQ==" gives "M".
      padding = true;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    else
      return std::nullopt;
    if (padding) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

}  // namespace

HostObject::HostObject() = default;

HostObject::~HostObject() { explicit_bzero(_password.data(), _password.size()); }

void HostObject::setPassword(const std::string& password) {
  // Wiped before the assignment, which may free the old buffer and leave its contents in the heap.
  explicit_bzero(_password.data(), _password.size());
  _password = password;
  _passwordLength = static_cast<int32_t>(password.size());
  // Kept apart from the text, so an empty password that was set still counts as one and
  // loginPassword() returns it.
  _hasPassword = true;
}

void HostObject::forgetPassword() {
  explicit_bzero(_password.data(), _password.size());
  _password.clear();
  _passwordLength = 0;
  _hasPassword = false;
}

std::string HostObject::accountName() const { return _username + "@" + _host; }

// An empty value removes the key, so "unset" and "set to empty" are the same state and the archive
// holds no blank settings.
void HostObject::setUserInfoString(const char* key, const std::string& value) {
  if (value.empty())
    _userInfo.erase(key);
  else
    _userInfo[key] = tq::PlistValue(value);
}

std::string HostObject::userInfoString(const char* key) const {
  auto it = _userInfo.find(key);
  // A value of another type, as an archive may contain, reads as unset instead of raising.
  return it != _userInfo.end() && it->second.isString() ? it->second.string() : std::string();
}

std::optional<HostObject::Security> HostObject::securityNamed(const std::string& name) {
  if (tq::equalsIgnoringCase(name, "tls")) return Security::TLS;
  if (tq::equalsIgnoringCase(name, "starttls")) return Security::StartTLS;
  if (tq::equalsIgnoringCase(name, "none")) return Security::None;
  return std::nullopt;
}

const char* HostObject::nameOfSecurity(Security security) {
  switch (security) {
    case Security::TLS:
      return "tls";
    case Security::StartTLS:
      return "starttls";
    case Security::None:
      return "none";
  }
  // Reached only for a value outside the enumeration; it matches the fallback in security().
  return "starttls";
}

HostObject::Security HostObject::security() const {
  // A missing or unknown name means StartTLS, so a misspelt setting never turns into None.
  return securityNamed(userInfoString(kHostSecurityKey)).value_or(Security::StartTLS);
}

void HostObject::setSecurity(Security security) { setUserInfoString(kHostSecurityKey, nameOfSecurity(security)); }

std::optional<int> HostObject::configuredPort() const {
  std::string text = userInfoString(kHostPortKey);
  // At most five digits, so std::stoi() can neither fail nor overflow: the largest input is 99999.
  // Signs and blanks are refused, "00993" reads as 993, and "0" or "70000" fails the range check
  // below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int port = std::stoi(text);
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

// The range is not checked here: 70000 is stored, but configuredPort() then reads it as unset.
void HostObject::setConfiguredPort(std::optional<int> port) {
  setUserInfoString(kHostPortKey, port ? std::to_string(*port) : std::string());
}

std::string HostObject::caFile() const { return userInfoString(kHostCAFileKey); }
void HostObject::setCAFile(const std::string& path) { setUserInfoString(kHostCAFileKey, path); }
std::string HostObject::certificateFingerprint() const { return userInfoString(kHostCertificateFingerprintKey); }
void HostObject::setCertificateFingerprint(const std::string& fingerprint) {
  setUserInfoString(kHostCertificateFingerprintKey, fingerprint);
}
std::string HostObject::passwordCommand() const { return userInfoString(kHostPasswordCommandKey); }
void HostObject::setPasswordCommand(const std::string& command) { setUserInfoString(kHostPasswordCommandKey, command); }

bool HostObject::allowsPlaintextLogin() const {
  return tq::UserDefaults::readBool(userInfoString(kHostAllowPlaintextLoginKey));
}

void HostObject::setAllowsPlaintextLogin(bool allow) {
  // Switching it off removes the key, so off and never set look alike in the archive.
  setUserInfoString(kHostAllowPlaintextLoginKey, allow ? "YES" : "");
}

// Filled by position, and both members are strings: a changed order in TQTLSOptions would still
// compile but swap the two.
tq::TQTLSOptions HostObject::tlsOptions() const { return {caFile(), certificateFingerprint()}; }

std::optional<std::string> HostObject::loginPassword(std::string* error,
                                                     const std::shared_ptr<tq::CredentialStore>& givenStore) const {
  error->clear();
  // A password in memory comes first, ahead of a configured command and the store, so one that
  // saveHosts() could not move still serves.
  if (_hasPassword) return _password;
  std::string command = passwordCommand();
  // A configured command is final: if it fails, its error is returned and neither the store nor
  // the prompt is tried.
  if (!command.empty()) {
    std::string why;
    auto password = tq::PasswordCommand::run(command, &why);
    if (!password) *error = tq::stringWithFormat("%s: %s", accountName().c_str(), why.c_str());
    return password;
  }
  auto store = givenStore ? givenStore : tq::CredentialStore::defaultStore();
  std::string storeError;
  if (store) {
    // A store without an answer does not end the search. Its error is kept and shows up only in
    // the final message, if the prompt brings nothing either.
    if (auto password = store->passwordForHost(_host, _username, &storeError)) return password;
  }
  std::string promptError;
  auto typed =
      tq::TerminalPasswordPrompt::ask(tq::stringWithFormat("Password for %s: ", accountName().c_str()), &promptError);
  if (typed) return typed;
  *error = tq::stringWithFormat(
      "There is no password for %s: store one with \"mirabox-cli hosts password %s %s\" or give the host a password "
      "command.%s%s",
      accountName().c_str(), _host.c_str(), _username.c_str(), storeError.empty() ? "" : " ", storeError.c_str());
  return std::nullopt;
}

// Serves versions 2 and 3, whose archives hold no protocol name. Any port other than 109 and 143,
// 0 included, gives POP3.
void HostObject::configureProtocolBasedOnPort(int32_t port) {
  if (port == 109)
    _protocol = "POP2";
  else if (port == 143)
    _protocol = "IMAP2";
  else
    _protocol = "POP3";
}

void HostObject::encodeWithCoder(tq::TQArchiver& coder) const {
  coder.beginObject(kClassName, kClassVersion);
  coder.encodeCString(_host);
  coder.encodeCString(_username);
  coder.encodeInt32(_port);
  coder.encodeInt32(_deleteAfterReceipt);
  // The zero here and the empty data below keep their places because the reader takes fields by
  // position; leaving them out would shift each later field.
  coder.encodeInt32(0);  // password length: the password lives in the credential store
  coder.encodeInt32(_retrieveAll);
  coder.encodeInt32(_enabled);
  coder.encodeInt32(_usesAPOP);
  coder.encodeInt32(_reserved);
  coder.encodeData("");  // the password itself, likewise
  coder.encodeString(_protocol);
  coder.encodeDictionary(_userInfo);
  coder.endObject();
}

std::shared_ptr<HostObject> HostObject::initWithCoder(tq::TQUnarchiver& coder, size_t index) {
  // An archive that names no version for the class counts as version 0 and is refused. Anything
  // newer than the current version is refused too, since its layout is unknown here.
  int version = coder.versionForClassName(kClassName).value_or(0);
  if (version < 2 || version > kClassVersion)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unsupported version (%d) of %s", version, kClassName);
  if (version < kClassVersion) TQ_LOG_WARNING(kClassName, "Unarchiving outdated version %d of %s", version, kClassName);
  auto host = std::make_shared<HostObject>();
  coder.beginObject(index, kClassName);
  host->_host = coder.decodeCString();
  host->_username = coder.decodeCString();
  host->_port = coder.decodeInt32();
  // Any nonzero number becomes 1, so the flags hold only 0 or 1 whatever the archive says.
  host->_deleteAfterReceipt = coder.decodeInt32() ? 1 : 0;
  // Read in every version to keep the position, but used only for the Base64 form further down.
  int32_t passwordLength = coder.decodeInt32();
  host->_retrieveAll = coder.decodeInt32() ? 1 : 0;
  if (version == 2) {
    // The password as a NUL-terminated string in a 40-byte array.
    std::string bytes = coder.decodeBytes(kVersion2PasswordLength);
    // Without a NUL, find() gives npos and the whole array is the password.
    std::string password = bytes.substr(0, bytes.find('\0'));
    if (!password.empty()) host->setPassword(password);
    explicit_bzero(bytes.data(), bytes.size());
    host->_enabled = 1;
    host->configureProtocolBasedOnPort(host->_port);
  } else {
    host->_enabled = coder.decodeInt32() ? 1 : 0;
    host->_usesAPOP = coder.decodeInt32() ? 1 : 0;
    host->_reserved = coder.decodeInt32();
    std::string encoded = coder.decodeData();
    if (!encoded.empty()) {
      // The older form kept the password here as Base64 text; the next save
      // moves it into the credential store.
      auto decoded = decodeBase64(encoded);
      // The stored length cuts the decoded text: "TWFu" with length 2 gives "Ma". A negative
      // length, or one beyond the decoded size such as 5, costs only the password, with a warning;
      // the host still loads.
      if (decoded && passwordLength >= 0 && static_cast<size_t>(passwordLength) <= decoded->size()) {
        host->setPassword(decoded->substr(0, static_cast<size_t>(passwordLength)));
      } else {
        TQ_LOG_WARNING(kClassName, "The stored password of %s cannot be read; it will be asked for again.",
                       host->accountName().c_str());
      }
      if (decoded) explicit_bzero(decoded->data(), decoded->size());
      explicit_bzero(encoded.data(), encoded.size());
    }
    // Version 3 ends after the password data, so the protocol comes from the port; later versions
    // go on with the protocol and the settings.
    if (version == 3) {
      host->configureProtocolBasedOnPort(host->_port);
    } else {
      host->_protocol = coder.decodeString();
      host->_userInfo = coder.decodeDictionary();
      host->_port = 0;  // the protocol's configured port serves when the host is used
    }
  }
  coder.endObject();
  return host;
}

}  // namespace mirabox
