// Keeps the user's list of mail accounts in the host list file
// "MiraboxRemoteHosts" of the resource directory, a Mirabox archive
// (TQArchiver) whose root is the array of HostObjects in list order. Saving
// rewrites the file whole and atomically at mode 0600, after moving every
// password held in memory into the credential store: the file never holds
// one. A file that exists but cannot be read is moved aside (to
// "MiraboxRemoteHosts.unreadable", numbered if that is taken) before it would
// be overwritten, so nothing in it is lost. Failures are reported through the
// alert service and the log; nothing is raised to the caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "retrieval/HostObject.h"

namespace tq {
class CredentialStore;
}

namespace mirabox {

using HostList = std::vector<std::shared_ptr<HostObject>>;

class HostLoader {
 public:
  static constexpr const char* kFileName = "MiraboxRemoteHosts";

  static HostLoader& defaultLoader();

  // The file in the resource directory (made when missing; raises as the
  // resource directory does when that fails).
  HostLoader();
  explicit HostLoader(std::string path);

  const std::string& path() const { return _path; }
  // The store passwords are moved into; the default store when unset.
  void setCredentialStore(std::shared_ptr<tq::CredentialStore> store) { _store = std::move(store); }
  std::shared_ptr<tq::CredentialStore> credentialStore() const;

  // The hosts of the file; nothing when it is missing (no report) or cannot
  // be read (reported with logCritical).
  std::optional<HostList> loadHosts();
  // False after reporting the failure; the list in memory is unchanged.
  bool saveHosts(const HostList& hosts);

  // The archive text of a list (what saveHosts writes, passwords left out),
  // and the list read back from such a text (raises on any fault).
  static std::string archivedHosts(const HostList& hosts);
  static HostList hostsFromArchive(const std::string& text);

 private:
  bool moveUnreadableFileAside();

  std::string _path;
  std::shared_ptr<tq::CredentialStore> _store;
};

}  // namespace mirabox
