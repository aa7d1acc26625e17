// What a message of a remote folder reads and changes at the server: the
// repository that listed it (Imap4MessageRepository). The headers and bodies
// it hands out (RemoteHeader, LazyRemoteBody) hold it weakly through this,
// so that they need not know the repository's class.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirabox {

class RemoteMessageSource {
 public:
  virtual ~RemoteMessageSource() = default;
  // The whole message as the server sent it, or nothing when it cannot be read.
  virtual std::optional<std::string> messageBytesForUID(uint32_t uid) = 0;
  virtual bool isMessageCached(uint32_t uid) = 0;
  // Sets or clears a flag at the server.
  virtual bool storeFlag(uint32_t uid, const std::string& flag, bool on) = 0;
};

}  // namespace mirabox
