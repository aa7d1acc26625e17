// The header of a message in a server folder: marking it read or deleted
// also sets or clears \Seen or \Deleted at the server, through the folder's
// repository (held weakly), so the two stay in step. Flags read from the
// server are applied with setFlagsFromServer, which tells the server nothing.
//
// A folder lists thousands of these at once, so a header keeps the fields
// as the server sent them (a view into a block it shares with the others
// read in one go) and makes its lines only when something needs them; a
// field is looked up in the fields as sent until then. The flags are kept
// beside the lines, not as Status lines among them (a copy, for a local
// mailbox, carries them in Status and X-Status lines).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // from then on. The first form copies the fields; the second keeps a
  // view into the block.
  RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid, std::string_view fields, uint64_t size,
               const std::vector<std::string>& flags);
  RemoteHeader(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid, std::shared_ptr<const std::string> block,
               std::string_view fields, uint64_t size, const std::vector<std::string>& flags);

  uint32_t uid() const { return _uid; }
  // The fields as the server sent them, and the block that holds them.
  std::string_view fields() const { return _fields; }
  const std::shared_ptr<const std::string>& fieldBlock() const { return _block; }
  // Takes the server's flags without telling the server.
  void setFlagsFromServer(const std::vector<std::string>& flags);

  // One flag as the server now has it, without telling the server.
  void applyFlagFromServer(const std::string& flag, bool on);

  // The lines the fields make: CR LF ends become LF, a last line without
  // one gets it, and an empty line ends them.
  static std::vector<std::string> linesOfFields(std::string_view fields);

  std::optional<std::string> substringForKey(std::string_view key) const override;
  bool isRead() const override { return _read; }
  void setRead(bool flag) override;
  bool isDeleted() const override { return _deleted; }
  void setDeleted(bool flag) override;
  std::shared_ptr<Header> copy() const override;

 protected:
  void faultLines() const override;

 private:
  // Sets the flag here only; answers whether it changed.
  bool setFlag(std::atomic<bool>& field, bool flag);

  std::weak_ptr<RemoteMessageSource> _repository;
  uint32_t _uid;
  std::shared_ptr<const std::string> _block;
  std::string_view _fields;
  // Atomic: a window reads them while a worker lists the folder again.
  std::atomic<bool> _read{false};
  std::atomic<bool> _deleted{false};
  mutable std::atomic<bool> _faulted{false};
  mutable bool _faulting = false;  // under _faultLock
  mutable std::recursive_mutex _faultLock;
};

}  // namespace mirabox
