// The body of a message in a server folder, read only when asked for: the
// first dataValue or stringValue has the folder's repository bring the
// whole message (from its lasting cache, else from the server), and the
// body is what follows the header's empty line, with CR LF made LF. New
// content set on it stays in memory: a server's message does not change.
// Holds its repository weakly; answers nothing once it is gone or the
// message cannot be read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "message/Body.h"

namespace mirabox {

class RemoteMessageSource;

class LazyRemoteBody : public Body {
 public:
  LazyRemoteBody(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid);
  // Any other source: read brings the whole message (nothing when it
  // cannot), cached tells whether it is kept. Both hold what they need
  // weakly.
  LazyRemoteBody(std::function<std::optional<std::string>()> read, std::function<bool()> cached);

  uint32_t uid() const { return _uid; }
  // Whether the message is held in the lasting cache.
  bool isCached() const;

  std::optional<std::string> dataValue() override;
  void setDataValue(std::string data) override;
  std::optional<std::string> stringValue() override { return dataValue(); }
  void setStringValue(std::string text) override { setDataValue(std::move(text)); }
  std::optional<std::string> path() const override { return std::nullopt; }

  // The body part of a whole message as a server sends it.
  static std::string bodyOfMessage(const std::string& message);

 private:
  std::weak_ptr<RemoteMessageSource> _repository;
  uint32_t _uid = 0;
  std::function<std::optional<std::string>()> _read;
  std::function<bool()> _cached;
  std::mutex _mutex;
  std::optional<std::string> _replaced;
};

}  // namespace mirabox
