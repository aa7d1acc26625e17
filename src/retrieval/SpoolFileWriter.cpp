#include "retrieval/SpoolFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/TQString.h"

namespace mirabox {

SpoolFileWriter::~SpoolFileWriter() { abandon(); }

bool SpoolFileWriter::open(const std::string& path) {
  abandon();
  _path = path;
  _error.clear();
  _buffer.clear();
  _written = 0;
  _mark = 0;
  _messageEnds.clear();
  _fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!_fd.valid()) {
    _error = tq::stringWithFormat("%s: %s", path.c_str(), strerror(errno));
    return false;
  }
  // An old file of ours may have had another mode.
  fchmod(_fd.get(), 0600);
  _buffer.reserve(kFlushLength + 64 * 1024);
  return true;
}

void SpoolFileWriter::failWith(const std::string& what, int error) {
  if (_error.empty()) _error = tq::stringWithFormat("%s %s: %s", what.c_str(), _path.c_str(), strerror(error));
  // Keep only the messages whose every byte reached the file.
  uint64_t keep = 0;
  for (uint64_t end : _messageEnds)
    if (end <= _written) keep = end;
  _messageEnds.erase(std::remove_if(_messageEnds.begin(), _messageEnds.end(), [keep](uint64_t e) { return e > keep; }),
                     _messageEnds.end());
  if (_fd.valid() && ftruncate(_fd.get(), static_cast<off_t>(keep)) == 0) _written = keep;
  _buffer.clear();
  _mark = logicalLength();
}

bool SpoolFileWriter::flushBuffer() {
  if (!_fd.valid() || failed()) {
    _buffer.clear();
    return false;
  }
  size_t done = 0;
  while (done < _buffer.size()) {
    ssize_t n = ::write(_fd.get(), _buffer.data() + done, _buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = n < 0 ? errno : ENOSPC;
      _written += done;
      failWith("Unable to write to", error);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  _written += done;
  _buffer.clear();
  return true;
}

void SpoolFileWriter::markMessageStart() { _mark = logicalLength(); }

void SpoolFileWriter::commitMessage() {
  if (failed()) return;
  _messageEnds.push_back(logicalLength());
  _mark = logicalLength();
}

void SpoolFileWriter::discardMessage() {
  if (failed()) return;
  if (_mark >= _written) {
    _buffer.resize(static_cast<size_t>(_mark - _written));
    return;
  }
  // Part of the message is in the file already: cut it off there.
  _buffer.clear();
  if (ftruncate(_fd.get(), static_cast<off_t>(_mark)) != 0 ||
      lseek(_fd.get(), static_cast<off_t>(_mark), SEEK_SET) < 0) {
    failWith("Unable to truncate", errno);
    return;
  }
  _written = _mark;
}

size_t SpoolFileWriter::durableMessages() const {
  size_t count = 0;
  for (uint64_t end : _messageEnds)
    if (end <= _written) ++count;
  return count;
}

bool SpoolFileWriter::finish(bool sync) {
  if (!_fd.valid()) return !failed();
  flushBuffer();
  if (sync && !failed() && fsync(_fd.get()) != 0) failWith("Unable to sync", errno);
  bool closed = _fd.close();
  int error = errno;
  if (!closed && !failed()) {
    _error = tq::stringWithFormat("Unable to close %s: %s", _path.c_str(), strerror(error));
    _messageEnds.clear();  // nothing in the file can be trusted
  }
  return !failed();
}

void SpoolFileWriter::abandon() {
  _fd.reset();
  _buffer.clear();
}

}  // namespace mirabox
