// The host inspector's behaviour: the list of mail accounts, and adding,
// changing, enabling, disabling and deleting them, with the security
// (TLS, STARTTLS, none), port, CA file and pinned certificate of each. The
// window (ui/HostInspectorWindow) is a thin view of it.
//
// The inspector works on copies: every change makes a new list with a new
// HostObject for the host it changes and replaces the host list file with
// it in one atomic rename (HostLoader::saveHosts). A fetch that is running
// keeps the hosts it started with, so it never reads a half-edited host;
// the list-changed handler (the desktop program rebuilds its mail sources
// and the mailbox tree there) makes the next fetch use the new list. When
// the file cannot be written, the list stays as it was and the change is
// refused.
//
// Passwords go to the credential store (the desktop keyring), never into
// the file, whole whatever their length. A password left empty when a host
// is changed keeps the stored one (moved with the host when its name or
// user changes); deleting a host removes its password.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ConnectionTest.h"
#include "retrieval/HostLoader.h"

namespace mirabox {

// The values of the panel in which one host is edited.
struct HostSettings {
  std::string host;
  std::string username;
  std::string protocol = "POP3";
  std::string password;  // empty: none typed
  HostObject::Security security = HostObject::Security::StartTLS;
  int port = 0;  // 0: the protocol's own port
  std::string caFile;
  std::string fingerprint;  // SHA-256, any common form
  bool enabled = true;
  bool deleteAfterReceipt = false;
  bool retrieveAll = false;
  bool usesAPOP = false;
};

class HostInspector {
 public:
  explicit HostInspector(HostLoader& loader = HostLoader::defaultLoader());

  // Reads the host list file (a missing one is an empty list). False, with
  // *error, when it cannot be read: the list is then empty and every change
  // is refused, so that the file is never replaced blindly.
  bool reload(std::string* error);
  const HostList& hosts() const { return _hosts; }
  bool isEditable() const { return _editable; }

  // The protocol names of the translators, in their order ("IMAP4",
  // "IMAP2", "POP2", "POP3").
  static std::vector<std::string> protocols();
  HostSettings settingsOfHost(size_t index) const;

  // Checks the values and puts them in their stored form (the host name in
  // lower case, the fingerprint as 64 hex digits, APOP off for protocols
  // other than POP3). False with the reason for the user.
  static bool validate(HostSettings& settings, std::string* error);
  // A new host (based on `base`, whose other settings it keeps, when given)
  // with the values; the password is held in memory only.
  static std::shared_ptr<HostObject> hostWithSettings(const HostSettings& settings, const HostObject* base = nullptr);

  // Each answers false with *error when the change was refused or the list
  // could not be saved (nothing changed then). *warning, when given, gets
  // what the user should know although the change was made.
  bool addHost(HostSettings settings, std::string* error, std::string* warning = nullptr);
  bool changeHost(size_t index, HostSettings settings, std::string* error, std::string* warning = nullptr);
  bool setEnabled(size_t index, bool enabled, std::string* error);
  bool deleteHost(size_t index, std::string* error);
  // Trusts exactly this certificate for the host from now on.
  bool pinCertificate(size_t index, const std::string& fingerprint, std::string* error);

  // "Test connection" on the panel's values, before they are saved: a
  // typed password is used, else the stored one of the account. Blocks
  // (run it on a worker).
  static ConnectionTest::Result testSettings(const HostSettings& settings, const HostObject* base = nullptr);

  // Called on the caller's thread after every change that was saved.
  void setListChangedHandler(std::function<void()> handler) { _listChanged = std::move(handler); }

 private:
  bool commit(HostList next, std::string* error);
  bool isListed(const HostList& hosts, const std::string& host, const std::string& user, size_t except) const;

  HostLoader& _loader;
  HostList _hosts;
  bool _editable = true;
  std::function<void()> _listChanged;
};

}  // namespace mirabox
