// The lasting cache of one server folder: the messages (and the header
// list) already read from it, kept across runs in the private cache
// directory (ProcessInfo::cacheDirectory, 0700) so that nothing is
// downloaded twice. Each account has a directory of its own there and each
// folder one below it; the user, host and folder names are each encoded
// into a single path component (encodedComponent), so no name a server or a
// setting gives can lead out of the cache.
//
// A message is kept under its folder's validity (IMAP: UIDVALIDITY) and its
// key in the folder (IMAP: UID; POP3: UIDL, with a fixed validity), both in
// the file name: a message is only ever found under the very name the
// server gave it, so a renumbering cannot attach one message's body to
// another's header. When the folder's validity changes, everything kept
// under the old one is dropped.
//
// Every cache object holds a shared lock (flock) on the folder's ".lock"
// for its life; dropping takes it exclusively, and is put off while anyone
// else (a fetch, another window, another process) uses the folder. Files
// are written under a temporary name and renamed into place, never
// followed through a link. Not thread-safe: its owner serialises calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FileDescriptor.h"

namespace mirabox {

class HostObject;

class RemoteMessageCache {
 public:
  // <cache>/<user>@<host>.<protocol>/<folder>, every name encoded.
  static std::string directoryForFolder(const HostObject& host, const std::string& folder);
  // One path component for any name: bytes other than letters, digits,
  // "-", "_" and a "." that does not begin it become "%XX"; an empty name
  // is "%"; a long one is cut and ends in "~" and the digest of the whole.
  static std::string encodedComponent(std::string_view name);

  // Makes the directory (each level 0700, none a link) and takes the
  // shared lock. Raises NSInternalInconsistencyException when it cannot.
  explicit RemoteMessageCache(std::string directory);
  ~RemoteMessageCache();
  RemoteMessageCache(const RemoteMessageCache&) = delete;
  RemoteMessageCache& operator=(const RemoteMessageCache&) = delete;

  const std::string& directory() const { return _directory; }

  // The validity now in force. A new one drops what the old one kept
  // (when no one else uses the folder; otherwise the next time).
  void setValidity(const std::string& validity);
  const std::string& validity() const { return _validity; }

  std::optional<std::string> message(const std::string& key) const;
  bool hasMessage(const std::string& key) const;
  bool storeMessage(const std::string& key, std::string_view bytes);
  void removeMessage(const std::string& key);

  // The header list as last read (opaque bytes to its owner), kept under
  // the validity like the messages.
  std::optional<std::string> headerList() const;
  bool storeHeaderList(std::string_view bytes);

  // Removes every file kept under another validity than the current one;
  // false when someone else uses the folder (nothing removed).
  bool dropStale();

 private:
  std::string pathForKey(const std::string& key) const;
  bool writeFile(const std::string& name, std::string_view bytes) const;
  std::optional<std::string> readFile(const std::string& name) const;

  std::string _directory;
  std::string _validity;
  tq::FileDescriptor _lockFD;
};

}  // namespace mirabox
