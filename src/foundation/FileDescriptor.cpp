// FileDescriptor: closing the descriptor it owns.
#include "foundation/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace tq {

void FileDescriptor::reset(int fd) {
  int old = _fd;
  _fd = fd;
  if (old >= 0 && old != fd) {
    int saved = errno;
    ::close(old);
    errno = saved;
  }
}

bool FileDescriptor::close() {
  int fd = release();
  // Linux frees the descriptor even when close reports EINTR: never retry.
  return fd < 0 || ::close(fd) == 0;
}

}  // namespace tq
