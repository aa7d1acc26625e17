/*
 * Serves a body from one of three places: content set locally, a read callback, or the weakly held
 * repository. Local content wins; otherwise each dataValue() call obtains the whole message again
 * and cuts the body out, keeping no copy here.
 */
#include "retrieval/LazyRemoteBody.h"

#include "retrieval/RemoteMessageSource.h"

namespace mirabox {

LazyRemoteBody::LazyRemoteBody(std::weak_ptr<RemoteMessageSource> repository, uint32_t uid)
    : _repository(std::move(repository)), _uid(uid) {}

LazyRemoteBody::LazyRemoteBody(std::function<std::optional<std::string>()> read, std::function<bool()> cached)
    : _read(std::move(read)), _cached(std::move(cached)) {}

bool LazyRemoteBody::isCached() const {
  if (_cached) return _cached();
  auto repository = _repository.lock();
  return repository && repository->isMessageCached(_uid);
}

std::string LazyRemoteBody::bodyOfMessage(const std::string& message) {
  // The earlier empty line wins, whichever its style; npos is the largest value, so the comparison
  // also holds when "\n\n" is absent. In "A: b\r\n\r\nHi" the match is at 5 and the body starts at
  // 8.
  size_t start = std::string::npos;
  if (message.compare(0, 2, "\r\n") == 0)
    start = 2;
  else if (message.compare(0, 1, "\n") == 0)
    start = 1;
  else if (size_t at = message.find("\n\r\n"); at != std::string::npos && at < message.find("\n\n"))
    start = at + 3;
  else if (size_t lf = message.find("\n\n"); lf != std::string::npos)
    start = lf + 2;
  // Without an empty line the body is empty, not absent.
  if (start == std::string::npos) return {};
  // CR LF becomes LF; runs between line ends are copied whole.
  std::string body;
  body.reserve(message.size() - start);
  size_t i = start;
  while (i < message.size()) {
    size_t cr = message.find("\r\n", i);
    if (cr == std::string::npos) cr = message.size();
    body.append(message, i, cr - i);
    if (cr == message.size()) break;
    body += '\n';
    i = cr + 2;
  }
  return body;
}

std::optional<std::string> LazyRemoteBody::dataValue() {
  {
    // The lock ends before the read, so a slow fetch doesn't block setDataValue().
    std::lock_guard<std::mutex> g(_mutex);
    if (_replaced) return _replaced;
  }
  std::optional<std::string> message;
  if (_read) {
    message = _read();
  } else {
    auto repository = _repository.lock();
    if (!repository) return std::nullopt;
    message = repository->messageBytesForUID(_uid);
  }
  if (!message) return std::nullopt;
  return bodyOfMessage(*message);
}

void LazyRemoteBody::setDataValue(std::string data) {
  std::lock_guard<std::mutex> g(_mutex);
  _replaced = std::move(data);
}

}  // namespace mirabox
