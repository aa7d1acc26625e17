/*
 * Loads and saves the host list by passing each HostObject through an unarchiver or archiver.
 * Loading turns a fault in reading or decoding into one critical report and an empty optional.
 * Saving depends on its order: move passwords to the store, encode the list, set an undecodable
 * old file aside, narrow the old file's mode, then replace it.
 */
#include "retrieval/HostLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "net/CredentialStore.h"
#include "retrieval/TQArchiver.h"
#include "retrieval/TQUnarchiver.h"

namespace mirabox {

namespace {

std::string loadFailureText(const std::string& why) {
  std::string text = tq::localized(
      "There was a problem loading your hosts: %@\n\nPlease check permissions on your home directory and try starting "
      "Mirabox again.");
  // The reason is filled in after localization, so the text that is looked up stays constant.
  tq::replaceAll(text, "%@", why);
  return text;
}

std::string saveFailureText(const std::string& why) {
  std::string text = tq::localized(
      "There was a problem saving your hosts: %@\n\nPlease check permissions on your home directory and try adding "
      "the host again.  When you quit Mirabox, your host information will not be saved.");
  tq::replaceAll(text, "%@", why);
  return text;
}

}  // namespace

HostLoader& HostLoader::defaultLoader() {
  static HostLoader* loader = new HostLoader();  // lives until the process ends
  return *loader;
}

HostLoader::HostLoader()
    : _path(tq::standardizePath(tq::appendPathComponent(tq::FileManager::resourceDirectory(), kFileName))) {}

HostLoader::HostLoader(std::string path) : _path(tq::standardizePath(path)) {}

std::shared_ptr<tq::CredentialStore> HostLoader::credentialStore() const {
  return _store ? _store : tq::CredentialStore::defaultStore();
}

std::string HostLoader::archivedHosts(const HostList& hosts) {
  tq::TQArchiver archiver;
  // Null entries are skipped, so a list read back can be shorter than the one saved.
  for (const auto& host : hosts)
    if (host) host->encodeWithCoder(archiver);
  return archiver.archive();
}

HostList HostLoader::hostsFromArchive(const std::string& text) {
  tq::TQUnarchiver unarchiver(text);
  HostList hosts;
  for (size_t i = 0; i < unarchiver.objectCount(); ++i) hosts.push_back(HostObject::initWithCoder(unarchiver, i));
  return hosts;
}

std::optional<HostList> HostLoader::loadHosts() {
  struct stat st;
  // lstat() looks at a link itself, so a dangling link does not pass for a missing file but goes
  // on to the read.
  if (lstat(_path.c_str(), &st) != 0 && errno == ENOENT) return std::nullopt;
  std::string text, reason;
  try {
    // Raised inside the try block so that a failed read is reported the same way as a failed
    // decoding.
    if (!tq::FileManager::readOwnFile(_path, text, &reason))
      tq::TQException::raise(tq::kFileException, "%s", reason.c_str());
    return hostsFromArchive(text);
  } catch (const tq::TQException& e) {
    tq::ErrorHandler::mainHandler().logCritical(loadFailureText(e.reason()));
  } catch (const std::exception& e) {
    tq::ErrorHandler::mainHandler().logCritical(loadFailureText(e.what()));
  }
  return std::nullopt;
}

bool HostLoader::moveUnreadableFileAside() {
  std::string text;
  // When the read itself fails, true means that nothing is there to lose; false means a file
  // exists, and saveHosts() then stops without touching it.
  if (!tq::FileManager::readFile(_path, text)) return !tq::FileManager::fileExists(_path);
  try {
    tq::TQUnarchiver check(text);
    // Decodes every host only to see whether one raises; the results are dropped.
    for (size_t i = 0; i < check.objectCount(); ++i) HostObject::initWithCoder(check, i);
    return true;  // readable: it may be replaced
  } catch (const std::exception&) {
  }
  // If "X.unreadable" is taken, the next name tried is "X.unreadable.2", then "X.unreadable.3".
  std::string aside = _path + ".unreadable";
  for (int n = 2; tq::FileManager::fileExists(aside) && n < 1000; ++n)
    aside = tq::stringWithFormat("%s.unreadable.%d", _path.c_str(), n);
  if (rename(_path.c_str(), aside.c_str()) != 0) return false;
  TQ_LOG_WARNING("HostLoader", "The host list %s could not be read; it was kept as %s.", _path.c_str(), aside.c_str());
  return true;
}

bool HostLoader::saveHosts(const HostList& hosts) {
  try {
    // Passwords held in memory go to the credential store, never the file.
    auto store = credentialStore();
    for (const auto& host : hosts) {
      if (!host || !host->hasPassword()) continue;
      std::string why = "no credential store";
      // The password leaves memory only after the store has accepted it. On failure the host keeps
      // it, and loginPassword() goes on using it in this process. Passwords already moved stay in
      // the store even if writing the file fails later.
      if (store && store->setPasswordForHost(host->password(), host->host(), host->username(), &why)) {
        host->forgetPassword();  // moved: from now on the store answers for it
        continue;
      }
      std::string text = tq::stringWithFormat(
          "The password of %s could not be saved in %s (%s); it is kept only until Mirabox quits.",
          host->accountName().c_str(), store ? store->storeName().c_str() : "a credential store", why.c_str());
      tq::ErrorHandler::mainHandler().logWarning(text);
    }
    // Encoded before the old file is touched, so an exception here leaves that file under its own
    // name.
    std::string contents = archivedHosts(hosts);
    if (!moveUnreadableFileAside()) {
      tq::ErrorHandler::mainHandler().logCritical(
          saveFailureText("the existing host list cannot be read and cannot be moved aside"));
      return false;
    }
    struct stat st;
    // chmod() follows links, so the S_ISREG test on the lstat() result keeps it off a link's
    // target. Coming before the write, it narrows the old file's mode even if the write then
    // fails.
    if (lstat(_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
      chmod(_path.c_str(), 0600);
    std::string reason;
    if (!tq::FileManager::writeFileAtomically(_path, contents, 0600, &reason)) {
      tq::ErrorHandler::mainHandler().logCritical(saveFailureText(reason));
      return false;
    }
    return true;
  } catch (const tq::TQException& e) {
    tq::ErrorHandler::mainHandler().logCritical(saveFailureText(e.reason()));
  } catch (const std::exception& e) {
    tq::ErrorHandler::mainHandler().logCritical(saveFailureText(e.what()));
  }
  return false;
}

}  // namespace mirabox
