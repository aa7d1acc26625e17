// The plain file source: one open, preads until the range is read, close.
#include "message/ByteRangeSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/TQString.h"

namespace mirabox {

ByteRangeSource::~ByteRangeSource() = default;

// The refusal names the file through the virtual path(), so a subclass without its own
// replaceRange still reports the right one.
bool ByteRangeSource::replaceRange(uint64_t, uint64_t, std::string_view, std::string* reason) {
  if (reason) *reason = "the file cannot be written through this source: " + path();
  return false;
}

// *writtenLength is set only after a successful replacement and means nothing on false. A source
// that stores more than bytes has to override this too, since bytes.size() would then be too
// small.
bool ByteRangeSource::replaceRangeWithLength(uint64_t offset, uint64_t length, std::string_view bytes,
                                             uint64_t* writtenLength, std::string* reason) {
  if (!replaceRange(offset, length, bytes, reason)) return false;
  if (writtenLength) *writtenLength = bytes.size();
  return true;
}

bool FileByteRangeSource::readRange(uint64_t offset, uint64_t length, std::string& out, std::string* reason) {
  tq::FileDescriptor file(::open(_path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = file.get();
  if (!file) {
    if (reason) *reason = tq::stringWithFormat("Unable to open file %s: %s", _path.c_str(), strerror(errno));
    return false;
  }
  struct stat st;
  // Subtracting only once offset is known to fit keeps the unsigned arithmetic from wrapping: in a
  // 100-byte file, offset 90 with length 20 fails because 20 > 10, and a huge length fails where
  // offset + length could overflow.
  if (::fstat(fd, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) ||
      length > static_cast<uint64_t>(st.st_size) - offset) {
    if (reason)
      *reason = tq::stringWithFormat("Unable to read file %s: the file ends before the message body", _path.c_str());
    return false;
  }
  out.resize(length);
  uint64_t done = 0;
  bool ok = true;
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file became shorter after fstat; without this stop the loop would never end.
    if (n <= 0) {
      if (reason)
        *reason = n < 0 ? tq::stringWithFormat("Unable to read file %s: %s", _path.c_str(), strerror(errno))
                        : tq::stringWithFormat("Unable to read file %s: the file ends before the message body",
                                               _path.c_str());
      ok = false;
      break;
    }
    done += static_cast<uint64_t>(n);
  }
  file.reset();
  if (!ok) out.clear();
  return ok;
}

}  // namespace mirabox
