// LazyCachedBody: reads through its source on every request (the repository
// caches whole messages, not this body); writes are deferred to the posting
// of "_TQUpdateBody", which the body observes from itself only.
#include "message/LazyCachedBody.h"

#include <limits>

#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"

namespace mirabox {

LazyCachedBody::LazyCachedBody(std::shared_ptr<ByteRangeSource> source, uint64_t offset, uint64_t size)
    : _source(std::move(source)), _offset(offset), _size(size) {
  if (!_source)
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "LazyCachedBody", "init", "source", "LazyCachedBody.cpp", __LINE__);
  tq::NotificationCenter::defaultCenter().addObserver(this, kUpdateBodyNotification, this,
                                                      [this](const tq::Notification&) { writePendingUpdate(); });
}

LazyCachedBody::~LazyCachedBody() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<LazyCachedBody> LazyCachedBody::bodyWithPathOffsetSize(const std::string& path, uint64_t offset,
                                                                       uint64_t size) {
  return std::make_shared<LazyCachedBody>(std::make_shared<FileByteRangeSource>(path), offset, size);
}

void LazyCachedBody::adjustWithOffset(int64_t delta) {
  bool outOfBounds = delta < 0 ? static_cast<uint64_t>(-(delta + 1)) + 1 > _offset
                               : static_cast<uint64_t>(delta) > std::numeric_limits<uint64_t>::max() - _offset;
  if (outOfBounds)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Offset (%lld) out of bounds for current postion (%llu)",
                           static_cast<long long>(delta), static_cast<unsigned long long>(_offset));
  _offset = delta < 0 ? _offset - (static_cast<uint64_t>(-(delta + 1)) + 1) : _offset + static_cast<uint64_t>(delta);
}

std::optional<std::string> LazyCachedBody::dataValue() {
  if (_updateData) return _tempData;
  if (_updateString) return _tempString;
  std::string out, reason;
  if (!_source->readRange(_offset, _size, out, &reason)) {
    TQ_LOG_ERROR("LazyCachedBody", "Exception received while opening message body: %s", reason.c_str());
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> LazyCachedBody::stringValue() {
  if (_updateString) return _tempString;
  if (_updateData) return _tempData;
  return dataValue();
}

void LazyCachedBody::setPending(std::string content, bool isString) {
  if (content.empty() && _size == 0) return;
  if (isString) {
    _tempString = std::move(content);
    _updateString = true;
    _tempData.clear();
    _updateData = false;
  } else {
    _tempData = std::move(content);
    _updateData = true;
    _tempString.clear();
    _updateString = false;
  }
  if (!_notifiesObservers) return;
  auto& queue = tq::NotificationQueue::defaultQueue();
  queue.enqueue(tq::Notification{kUpdateBodyNotification, this, {}}, tq::NotificationQueue::PostASAP);
  queue.enqueue(tq::Notification{kBodyUpdatedNotification, this, {}}, tq::NotificationQueue::PostASAP);
}

void LazyCachedBody::setDataValue(std::string data) { setPending(std::move(data), false); }

void LazyCachedBody::setStringValue(std::string text) { setPending(std::move(text), true); }

void LazyCachedBody::writePendingUpdate() {
  if (!hasPendingUpdate()) return;
  const std::string& content = _updateData ? _tempData : _tempString;
  std::string reason;
  uint64_t written = content.size();
  if (!_source->replaceRangeWithLength(_offset, _size, content, &written, &reason)) {
    if (!reason.empty()) TQ_LOG_ERROR("LazyCachedBody", "%s", reason.c_str());
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s %s: unable to write body: %s", "LazyCachedBody",
                           "writePendingUpdate", _source->path().c_str());
  }
  _size = written;
  _tempData.clear();
  _tempString.clear();
  _updateData = _updateString = false;
}

}  // namespace mirabox
