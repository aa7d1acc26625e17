// The one receive buffer of a server connection. Bytes are appended as they
// arrive; complete lines (every byte up to and including a line feed, so a
// server's CR LF stays on the line) are handed out as views into the buffer,
// found with memchr and never copied. A line longer than the cap is refused
// rather than split, so a caller can never mistake the middle of a line for
// a line of its own. Bytes of every value, NUL included, pass unchanged.
//
// A view returned by nextLine stays valid until the next call that adds to
// or clears the buffer (prepareAppend, append, clear). The buffer owns its
// storage; it is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace tq {

class TQLineBuffer {
 public:
  // Mail lines should be short, but real messages carry lines of hundreds
  // of kilobytes (unwrapped HTML, unfolded Base64); the cap only stops a
  // hostile or broken server from filling memory.
  static constexpr size_t kDefaultMaximumLineLength = 4 * 1024 * 1024;

  enum class Status {
    Line,      // *line holds the next complete line
    NeedMore,  // no complete line yet: receive more bytes
    TooLong,   // the next line exceeds the cap (counting its line feed)
  };

  explicit TQLineBuffer(size_t maximumLineLength = kDefaultMaximumLineLength);

  size_t maximumLineLength() const { return _maximumLineLength; }
  void setMaximumLineLength(size_t length) { _maximumLineLength = length ? length : 1; }

  // Space for at least `want` bytes after the buffered ones; write into it
  // and then commitAppend the number of bytes actually stored there.
  char* prepareAppend(size_t want);
  void commitAppend(size_t count);
  void append(std::string_view bytes);

  Status nextLine(std::string_view* line);

  // Moves up to `capacity` buffered bytes, oldest first, to out (raw reads
  // that bypass the line structure); returns how many were moved.
  size_t take(char* out, size_t capacity);

  size_t bufferedLength() const { return _end - _start; }
  bool isEmpty() const { return _end == _start; }
  // Discards every buffered byte.
  void clear();

 private:
  std::unique_ptr<char[]> _storage;
  size_t _capacity = 0;
  size_t _start = 0;    // first byte not yet handed out
  size_t _end = 0;      // one past the last buffered byte
  size_t _scanned = 0;  // bytes after _start already known to hold no line feed
  size_t _maximumLineLength;
};

}  // namespace tq
