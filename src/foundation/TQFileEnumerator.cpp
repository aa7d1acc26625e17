/*
 * Lends its own malloc'd buffer to TQFile's line reader, which may move and enlarge it through the
 * passed addresses. The pointer returned is therefore valid only until the next read, while
 * nextObject returns a copy.
 */
#include "foundation/TQFileEnumerator.h"

#include <cstdlib>
#include <new>

#include "foundation/TQFile.h"

namespace tq {

TQFileEnumerator::TQFileEnumerator(std::shared_ptr<TQFile> file) : _file(std::move(file)) {
  _lineBuffer = static_cast<char*>(malloc(kInitialBufferLength));
  if (!_lineBuffer) throw std::bad_alloc();
  _bufferLength = kInitialBufferLength;
}

// The source gives up its buffer so that it is freed once; a moved-from enumerator then answers
// null.
TQFileEnumerator::TQFileEnumerator(TQFileEnumerator&& other) noexcept
    : _file(std::move(other._file)), _lineBuffer(other._lineBuffer), _bufferLength(other._bufferLength) {
  other._lineBuffer = nullptr;
  other._bufferLength = 0;
}

TQFileEnumerator::~TQFileEnumerator() { free(_lineBuffer); }

const char* TQFileEnumerator::nextStringWithLength(size_t* length) {
  size_t n = 0;
  if (!_file || !_lineBuffer || !_file->getNextStringArraySizeLength(&_lineBuffer, &_bufferLength, &n)) {
    if (length) *length = 0;
    return nullptr;
  }
  if (length) *length = n;
  return _lineBuffer;
}

const char* TQFileEnumerator::nextString() { return nextStringWithLength(nullptr); }

std::optional<std::string> TQFileEnumerator::nextObject() {
  size_t n = 0;
  const char* line = nextStringWithLength(&n);
  if (!line) return std::nullopt;
  // Built with the length, so zero bytes within a line are kept.
  return std::string(line, n);
}

// TQFile's, defined beside the reader it makes so that the file does not
// depend on its reader.
TQFileEnumerator TQFile::objectEnumerator() { return TQFileEnumerator(shared_from_this()); }

}  // namespace tq
