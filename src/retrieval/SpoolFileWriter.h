// Writes the temporary mail file of a retrieval: the messages of one
// transaction in Berkeley mailbox form, appended through one large buffer
// (the translators put their converted lines straight into buffer()), so a
// message costs a few copies and no system call of its own.
//
// A message is bracketed by markMessageStart and either commitMessage or
// discardMessage; a discarded message is cut off again, so a message whose
// retrieval failed half-way never reaches the destination. A failed write
// (a full disk) is sticky: the file is truncated back to the end of the last
// committed message whose bytes all reached the disk, and durableMessages
// says how many messages are whole in it. finish fsyncs and closes.
//
// The writer owns its descriptor; it is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/FileDescriptor.h"

namespace mirabox {

class SpoolFileWriter {
 public:
  // The buffer is written out once it holds this many bytes.
  static constexpr size_t kFlushLength = 1 << 20;

  SpoolFileWriter() = default;
  ~SpoolFileWriter();
  SpoolFileWriter(const SpoolFileWriter&) = delete;
  SpoolFileWriter& operator=(const SpoolFileWriter&) = delete;

  // Creates the file empty (mode 0600, never through a symbolic link).
  // False, with error(), when it cannot be made.
  bool open(const std::string& path);
  bool isOpen() const { return _fd.valid(); }
  const std::string& path() const { return _path; }

  // The bytes not yet written; append to it, then call flushIfFull.
  std::string& buffer() { return _buffer; }
  void append(std::string_view bytes) {
    _buffer.append(bytes);
    if (_buffer.size() >= kFlushLength) flushBuffer();
  }
  void flushIfFull() {
    if (_buffer.size() >= kFlushLength) flushBuffer();
  }

  void markMessageStart();
  // The message since the mark is complete.
  void commitMessage();
  // Cuts off everything written since the mark.
  void discardMessage();

  // Writes the buffer (a message not yet committed or discarded too),
  // fsyncs (unless sync is false: a scratch file) and closes. False when
  // anything failed; the file then holds durableMessages() whole messages.
  bool finish(bool sync = true);
  // Closes without syncing (after an exception); nothing more is written.
  void abandon();

  bool failed() const { return !_error.empty(); }
  const std::string& error() const { return _error; }
  // Messages committed so far, and how many of those are whole in the file
  // (the same unless a write failed).
  size_t committedMessages() const { return _messageEnds.size(); }
  size_t durableMessages() const;
  // Bytes committed (buffered or written).
  uint64_t committedLength() const { return _messageEnds.empty() ? 0 : _messageEnds.back(); }

 private:
  bool flushBuffer();
  void failWith(const std::string& what, int error);
  uint64_t logicalLength() const { return _written + _buffer.size(); }

  tq::FileDescriptor _fd;
  std::string _path;
  std::string _buffer;
  uint64_t _written = 0;  // bytes that reached the file
  uint64_t _mark = 0;     // logical offset of the current message's start
  std::vector<uint64_t> _messageEnds;
  std::string _error;
};

}  // namespace mirabox
