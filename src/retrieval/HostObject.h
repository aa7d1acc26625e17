// One mail account on one retrieval server: server name, user name,
// protocol, port and the switches of the host list file, plus per-host
// connection settings kept in its user info (so the file format stays at
// version 4): "Security" ("tls", "starttls" or "none"; absent means
// "starttls"), "Port" (the server port, overriding the protocol's default),
// "CAFile", "CertificateFingerprint" (SHA-256), "PasswordCommand" and
// "AllowPlaintextLogin" ("YES" lets a password go unencrypted to a server
// that is not on loopback).
//
// A password is held in memory only when it was just typed or came from a
// host list file of the old form; the host list file itself never carries
// one (HostLoader moves it into the credential store). loginPassword finds
// the password for logging in. Hosts are shared (std::shared_ptr) between
// the host list and its users; one thread changes a host at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PlistValue.h"
#include "net/TQTLSSession.h"

namespace tq {
class TQArchiver;
class TQUnarchiver;
class CredentialStore;
}  // namespace tq

namespace mirabox {

inline constexpr const char* kHostSecurityKey = "Security";
inline constexpr const char* kHostPortKey = "Port";
inline constexpr const char* kHostCAFileKey = "CAFile";
inline constexpr const char* kHostCertificateFingerprintKey = "CertificateFingerprint";
inline constexpr const char* kHostPasswordCommandKey = "PasswordCommand";
inline constexpr const char* kHostAllowPlaintextLoginKey = "AllowPlaintextLogin";

class HostObject {
 public:
  static constexpr int kClassVersion = 4;
  static constexpr const char* kClassName = "HostObject";
  static constexpr size_t kVersion2PasswordLength = 40;

  enum class Security { TLS, StartTLS, None };

  HostObject();
  ~HostObject();
  HostObject(const HostObject&) = default;
  HostObject& operator=(const HostObject&) = default;

  const std::string& host() const { return _host; }
  void setHost(std::string host) { _host = std::move(host); }
  const std::string& username() const { return _username; }
  void setUsername(std::string username) { _username = std::move(username); }
  const std::string& protocol() const { return _protocol; }
  void setProtocol(std::string protocol) { _protocol = std::move(protocol); }
  int32_t port() const { return _port; }
  void setPort(int32_t port) { _port = port; }
  bool enabled() const { return _enabled != 0; }
  void setEnabled(bool on) { _enabled = on ? 1 : 0; }
  bool retrieveAll() const { return _retrieveAll != 0; }
  void setRetrieveAll(bool on) { _retrieveAll = on ? 1 : 0; }
  bool deleteAfterReceipt() const { return _deleteAfterReceipt != 0; }
  void setDeleteAfterReceipt(bool on) { _deleteAfterReceipt = on ? 1 : 0; }
  bool usesAPOP() const { return _usesAPOP != 0; }
  void setUsesAPOP(bool on) { _usesAPOP = on ? 1 : 0; }
  int32_t reserved() const { return _reserved; }
  const tq::PlistValue::Dictionary& userInfo() const { return _userInfo; }
  tq::PlistValue::Dictionary& userInfo() { return _userInfo; }
  void setUserInfo(tq::PlistValue::Dictionary userInfo) { _userInfo = std::move(userInfo); }

  // The password held in memory (see the file comment).
  void setPassword(const std::string& password);
  std::string password() const { return _password; }
  bool hasPassword() const { return _hasPassword; }
  int32_t passwordLength() const { return _passwordLength; }
  void forgetPassword();

  // "user@host", for messages.
  std::string accountName() const;

  // The per-host connection settings of the user info.
  Security security() const;
  void setSecurity(Security security);
  static std::optional<Security> securityNamed(const std::string& name);
  static const char* nameOfSecurity(Security security);
  std::optional<int> configuredPort() const;
  void setConfiguredPort(std::optional<int> port);
  std::string caFile() const;
  void setCAFile(const std::string& path);
  std::string certificateFingerprint() const;
  void setCertificateFingerprint(const std::string& fingerprint);
  std::string passwordCommand() const;
  void setPasswordCommand(const std::string& command);
  bool allowsPlaintextLogin() const;
  void setAllowsPlaintextLogin(bool allow);
  tq::TQTLSOptions tlsOptions() const;

  // The password to log in with: the one held in memory, else the password
  // command's output (when the host has one), else the credential store's
  // entry, else an answer typed at the terminal. Nothing, with *error, when
  // none of them gives one.
  std::optional<std::string> loginPassword(std::string* error,
                                           const std::shared_ptr<tq::CredentialStore>& store = nullptr) const;

  // The twelve values of version 4. The password is never written: value 10
  // is empty data and value 5 is 0.
  void encodeWithCoder(tq::TQArchiver& coder) const;
  // Reads the object the unarchiver is positioned on, of version 2, 3 or 4
  // as recorded in the archive; raises NSInternalInconsistencyException
  // "Unsupported version (%d) of %@" for any other.
  static std::shared_ptr<HostObject> initWithCoder(tq::TQUnarchiver& coder, size_t index);

  // 109 gives "POP2", 143 "IMAP2", any other port "POP3".
  void configureProtocolBasedOnPort(int32_t port);

 private:
  void setUserInfoString(const char* key, const std::string& value);
  std::string userInfoString(const char* key) const;

  std::string _host;
  std::string _username;
  std::string _password;
  bool _hasPassword = false;
  std::string _protocol;
  int32_t _port = 0;
  int32_t _passwordLength = 0;
  int32_t _enabled = 1;
  int32_t _retrieveAll = 0;
  int32_t _deleteAfterReceipt = 0;
  int32_t _usesAPOP = 0;
  int32_t _reserved = 0;
  tq::PlistValue::Dictionary _userInfo;
};

}  // namespace mirabox
