/*
 * Keeps messages and one header list as files in a folder's directory, under names that contain
 * the validity in force. The constructor prepares the directory, takes the shared lock and reads
 * back the last validity. From then on the path of a message or header list is built from
 * _validity, so setValidity() has to come before lookups when the server reports a new value.
 * Reading gives nothing and writing gives false on failure, while an unusable directory or lock
 * raises in the constructor.
 */
#include "retrieval/RemoteMessageCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "message/MD5.h"
#include "retrieval/HostObject.h"

namespace mirabox {

namespace {
constexpr size_t kLongestComponent = 160;  // well below NAME_MAX with the digest and a file prefix
constexpr const char* kValidityFile = "VALIDITY";
constexpr const char* kHeaderListPrefix = "h";
constexpr const char* kMessagePrefix = "m";

// A directory of ours: made 0700 when missing; never a link, never another's.
void ensurePrivateDirectory(const std::string& path) {
  // Creating first and examining afterwards leaves no gap between a test for existence and the
  // mkdir. An existing entry is accepted here and judged by the lstat below, which sees a link as
  // a link and so refuses it.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create cache directory: %s: %s",
                           path.c_str(), strerror(errno));
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    tq::TQException::raise(tq::kInternalInconsistencyException, "Cache directory not usable: %s", path.c_str());
  // An older directory open to group or others is narrowed, for example from 0755 to 0700.
  if ((st.st_mode & 077) != 0) chmod(path.c_str(), 0700);
}
}  // namespace

std::string RemoteMessageCache::encodedComponent(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A leading "." is escaped so that no name can become "." or "..": the latter turns into
    // "%2E.". A "/" is escaped as well, so "INBOX/Sent" becomes the single component
    // "INBOX%2FSent".
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                 (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // A lone "%" cannot clash with another name, because an escape always has two digits after it.
  if (out.empty()) return "%";
  if (out.size() > kLongestComponent) {
    out.resize(kLongestComponent);
    // Never cut inside an escape.
    while (!out.empty() && (out.back() == '%' || (out.size() >= 2 && out[out.size() - 2] == '%'))) out.pop_back();
    out += "~" + stringWithMD5Encoding(name);
  }
  return out;
}

std::string RemoteMessageCache::directoryForFolder(const HostObject& host, const std::string& folder) {
  std::string account =
      encodedComponent(host.username()) + "@" + encodedComponent(host.host()) + "." + encodedComponent(host.protocol());
  return tq::appendPathComponent(tq::appendPathComponent(tq::ProcessInfo::cacheDirectory(), account),
                                 encodedComponent(folder));
}

RemoteMessageCache::RemoteMessageCache(std::string directory) : _directory(tq::standardizePath(directory)) {
  // Every level below the checked cache directory is made and checked.
  std::string root = tq::ProcessInfo::cacheDirectory();
  if (tq::hasPrefix(_directory, root + "/")) {
    std::string path = root;
    for (const auto& part : tq::split(_directory.substr(root.size() + 1), '/')) {
      if (part.empty()) continue;
      path = tq::appendPathComponent(path, part);
      ensurePrivateDirectory(path);
    }
  } else {
    // Outside the cache directory only the last level is checked for owner, type and mode; its
    // parents are made when missing.
    if (!tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(_directory)))
      tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create cache directory: %s",
                             _directory.c_str());
    ensurePrivateDirectory(_directory);
  }
  std::string lock = tq::appendPathComponent(_directory, ".lock");
  // O_CLOEXEC matters for the lock too: an flock belongs to the open file description, so a
  // program started from here that inherited it would keep the folder locked.
  _lockFD.reset(tq::FileManager::openOwnFile(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!_lockFD || flock(_lockFD.get(), LOCK_SH) != 0)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to lock cache directory: %s",
                           _directory.c_str());
  if (auto kept = readFile(kValidityFile)) _validity = *kept;
}

RemoteMessageCache::~RemoteMessageCache() = default;  // closing _lockFD releases the lock

std::optional<std::string> RemoteMessageCache::readFile(const std::string& name) const {
  std::string contents;
  if (!tq::FileManager::readOwnFile(tq::appendPathComponent(_directory, name), contents)) return std::nullopt;
  return contents;
}

bool RemoteMessageCache::writeFile(const std::string& name, std::string_view bytes) const {
  // A scratch copy: a lost write costs a download, so no fsync.
  std::string final = tq::appendPathComponent(_directory, name);
  std::string temporary = tq::appendPathComponent(
      _directory, tq::stringWithFormat(".new-%d-%s", tq::ProcessInfo::processIdentifier(), name.c_str()));
  // A file left by an earlier process with the same id would make the O_EXCL open fail.
  unlink(temporary.c_str());
  tq::FileDescriptor fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  bool ok = tq::FileManager::writeAll(fd.get(), bytes);
  ok = fd.close() && ok;
  // The rename comes only after a complete write and a successful close, so a reader finds the old
  // file or the whole new one.
  if (ok) ok = rename(temporary.c_str(), final.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// With validity "12", key "7" is kept as "m12.7".
std::string RemoteMessageCache::pathForKey(const std::string& key) const {
  return std::string(kMessagePrefix) + encodedComponent(_validity) + "." + encodedComponent(key);
}

void RemoteMessageCache::setValidity(const std::string& validity) {
  if (validity == _validity) return;
  // Set before dropStale(), which keeps the files that match _validity. An unchanged validity has
  // already returned above, so nothing is rewritten or removed for it.
  _validity = validity;
  writeFile(kValidityFile, validity);
  dropStale();
}

bool RemoteMessageCache::dropStale() {
  if (flock(_lockFD.get(), LOCK_EX | LOCK_NB) != 0) return false;
  std::string mine = encodedComponent(_validity) + ".";
  for (const auto& name : tq::FileManager::directoryContents(_directory).value_or(std::vector<std::string>{})) {
    bool kept = tq::hasPrefix(name, kMessagePrefix) || tq::hasPrefix(name, kHeaderListPrefix);
    // The comparison skips the one-letter prefix. With validity "13", mine is "13.", so "m12.7" is
    // removed, and so is "m130.7", because the dot ends the number. ".lock", "VALIDITY" and the
    // ".new-" files begin with neither prefix and stay.
    if (kept && name.compare(1, mine.size(), mine) != 0) unlink(tq::appendPathComponent(_directory, name).c_str());
  }
  flock(_lockFD.get(), LOCK_SH);
  return true;
}

std::optional<std::string> RemoteMessageCache::message(const std::string& key) const {
  return readFile(pathForKey(key));
}

bool RemoteMessageCache::hasMessage(const std::string& key) const {
  struct stat st;
  return lstat(tq::appendPathComponent(_directory, pathForKey(key)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoteMessageCache::storeMessage(const std::string& key, std::string_view bytes) {
  return writeFile(pathForKey(key), bytes);
}

void RemoteMessageCache::removeMessage(const std::string& key) {
  unlink(tq::appendPathComponent(_directory, pathForKey(key)).c_str());
}

std::optional<std::string> RemoteMessageCache::headerList() const {
  return readFile(std::string(kHeaderListPrefix) + encodedComponent(_validity) + ".list");
}

bool RemoteMessageCache::storeHeaderList(std::string_view bytes) {
  return writeFile(std::string(kHeaderListPrefix) + encodedComponent(_validity) + ".list", bytes);
}

}  // namespace mirabox
