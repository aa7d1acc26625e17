#include "net/TQLineBuffer.h"

#include <algorithm>
#include <cstring>

namespace tq {

TQLineBuffer::TQLineBuffer(size_t maximumLineLength) { setMaximumLineLength(maximumLineLength); }

char* TQLineBuffer::prepareAppend(size_t want) {
  if (_capacity - _end >= want) return _storage.get() + _end;
  // Move the unread bytes to the front before growing: the common case is a
  // short partial line, so this copies little and the buffer stays small.
  if (_start > 0) {
    size_t pending = _end - _start;
    if (pending) memmove(_storage.get(), _storage.get() + _start, pending);
    _start = 0;
    _end = pending;
  }
  if (_capacity - _end < want) {
    size_t capacity = std::max(_capacity * 2, _end + want);
    auto storage = std::make_unique<char[]>(capacity);
    if (_end) memcpy(storage.get(), _storage.get(), _end);
    _storage = std::move(storage);
    _capacity = capacity;
  }
  return _storage.get() + _end;
}

void TQLineBuffer::commitAppend(size_t count) { _end = std::min(_capacity, _end + count); }

void TQLineBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  char* to = prepareAppend(bytes.size());
  memcpy(to, bytes.data(), bytes.size());
  commitAppend(bytes.size());
}

TQLineBuffer::Status TQLineBuffer::nextLine(std::string_view* line) {
  const char* begin = _storage.get() + _start;
  size_t pending = _end - _start;
  if (_scanned < pending) {
    const void* lf = memchr(begin + _scanned, '\n', pending - _scanned);
    if (lf) {
      size_t length = static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1;
      if (length > _maximumLineLength) return Status::TooLong;
      *line = std::string_view(begin, length);
      _start += length;
      _scanned = 0;
      if (_start == _end) _start = _end = 0;
      return Status::Line;
    }
    _scanned = pending;
  }
  // No line feed yet: the line already has _scanned bytes and at least one more to come.
  if (_scanned >= _maximumLineLength) return Status::TooLong;
  return Status::NeedMore;
}

size_t TQLineBuffer::take(char* out, size_t capacity) {
  size_t n = std::min(capacity, _end - _start);
  if (n) memcpy(out, _storage.get() + _start, n);
  _start += n;
  _scanned = _scanned > n ? _scanned - n : 0;
  if (_start == _end) _start = _end = 0;
  return n;
}

void TQLineBuffer::clear() { _start = _end = _scanned = 0; }

}  // namespace tq
