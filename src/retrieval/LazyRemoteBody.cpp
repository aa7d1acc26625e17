#include "retrieval/LazyRemoteBody.h"

#include "retrieval/RemoteMessageSource.h"

namespace mirabox {

LazyRemoteBody::LazyRemoteBody(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid)
    : _repository(std::move(repository)), _uid(uid) {}

bool LazyRemoteBody::isCached() const {
  auto repository = _repository.lock();
  return repository && repository->isMessageCached(_uid);
}

std::string LazyRemoteBody::bodyOfMessage(const std::string& message) {
  size_t start = std::string::npos;
  if (message.compare(0, 2, "\r\n") == 0)
    start = 2;
  else if (message.compare(0, 1, "\n") == 0)
    start = 1;
  else if (size_t at = message.find("\n\r\n"); at != std::string::npos && at < message.find("\n\n"))
    start = at + 3;
  else if (size_t lf = message.find("\n\n"); lf != std::string::npos)
    start = lf + 2;
  if (start == std::string::npos) return {};
  std::string body;
  body.reserve(message.size() - start);
  for (size_t i = start; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') continue;
    body += message[i];
  }
  return body;
}

std::optional<std::string> LazyRemoteBody::dataValue() {
  {
    std::lock_guard<std::mutex> g(_mutex);
    if (_replaced) return _replaced;
  }
  auto repository = _repository.lock();
  if (!repository) return std::nullopt;
  auto message = repository->messageBytesForUID(_uid);
  if (!message) return std::nullopt;
  return bodyOfMessage(*message);
}

void LazyRemoteBody::setDataValue(std::string data) {
  std::lock_guard<std::mutex> g(_mutex);
  _replaced = std::move(data);
}

}  // namespace mirabox
