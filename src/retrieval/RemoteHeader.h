// The header of a message in a server folder: marking it read or deleted
// also sets or clears \Seen or \Deleted at the server, through the folder's
// repository (held weakly), so the two stay in step. Flags read from the
// server are applied with setFlagsFromServer, which tells the server nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message/Header.h"

namespace mirabox {

class RemoteMessageSource;

class RemoteHeader : public Header {
 public:
  // The header fields as the server sent them (CR LF or LF lines, up to an
  // empty line), its size and flags; made quietly, announcing changes only
  // from then on.
  RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid, std::string_view fields, uint64_t size,
               const std::vector<std::string>& flags);

  uint32_t uid() const { return _uid; }
  // Takes the server's flags without telling the server.
  void setFlagsFromServer(const std::vector<std::string>& flags);

  // One flag as the server now has it, without telling the server.
  void applyFlagFromServer(const std::string& flag, bool on);

  void setRead(bool flag) override;
  void setDeleted(bool flag) override;

 private:
  std::weak_ptr<RemoteMessageSource> _repository;
  uint32_t _uid;
};

}  // namespace mirabox
