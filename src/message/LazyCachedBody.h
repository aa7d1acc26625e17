// A body that stands for a byte range of a local mailbox file and reads it
// only when asked. New content is held as pending and written later: setting
// it enqueues "_TQUpdateBody" and TQBodyUpdated (sender: the body) on the
// default notification queue; when "_TQUpdateBody" is posted, the pending
// content replaces the range through the body's source, and the repository
// behind the source moves the offsets of the later bodies of the file.
// Answered values are new values; the source is shared with the repository.
#pragma once

#include <cstdint>
#include <memory>

#include "message/Body.h"
#include "message/ByteRangeSource.h"

namespace mirabox {

class LazyCachedBody : public Body {
 public:
  LazyCachedBody(std::shared_ptr<ByteRangeSource> source, uint64_t offset, uint64_t size);
  ~LazyCachedBody() override;
  LazyCachedBody(const LazyCachedBody&) = delete;
  LazyCachedBody& operator=(const LazyCachedBody&) = delete;

  // A body over a plain file (read-only until a repository supplies a
  // source that can write).
  static std::shared_ptr<LazyCachedBody> bodyWithPathOffsetSize(const std::string& path, uint64_t offset,
                                                                uint64_t size);

  uint64_t offset() const { return _offset; }
  uint64_t size() const { return _size; }
  void setSize(uint64_t size) { _size = size; }
  std::optional<std::string> path() const override { return _source->path(); }
  const std::shared_ptr<ByteRangeSource>& source() const { return _source; }
  // Moves the offset; raises NSInternalInconsistencyException "Offset (%l)
  // out of bounds for current postion (%ul)" when it would leave the range
  // of offsets.
  void adjustWithOffset(int64_t delta);

  std::optional<std::string> dataValue() override;
  void setDataValue(std::string data) override;
  std::optional<std::string> stringValue() override;
  void setStringValue(std::string text) override;
  bool hasPendingUpdate() const { return _updateData || _updateString; }

  bool notifiesObservers() const { return _notifiesObservers; }
  void setNotifiesObservers(bool flag) { _notifiesObservers = flag; }

  // Writes the pending content now (the "_TQUpdateBody" handler). Raises
  // NSInternalInconsistencyException "%@ %@: unable to write body: %@" when
  // the source cannot write; the pending content is kept then.
  void writePendingUpdate();

 private:
  void setPending(std::string content, bool isString);

  std::shared_ptr<ByteRangeSource> _source;
  uint64_t _offset;
  uint64_t _size;
  std::string _tempData;
  bool _updateData = false;
  std::string _tempString;
  bool _updateString = false;
  bool _notifiesObservers = true;
};

}  // namespace mirabox
