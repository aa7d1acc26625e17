// FileDescriptor: the one owner of an open file descriptor. Move-only; the
// descriptor is closed exactly once, when the owner goes away or is reset,
// unless it was handed on with release().
#pragma once

namespace tq {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() { reset(); }

  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : _fd(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return _fd; }
  bool valid() const { return _fd >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it; the caller owns it now.
  int release() {
    int fd = _fd;
    _fd = -1;
    return fd;
  }
  // Closes the descriptor held (errno kept as it was) and takes fd instead.
  void reset(int fd = -1);
  // Closes now and says whether close(2) succeeded: a failure there can
  // mean written data did not reach the file (errno set). True when nothing
  // was held.
  bool close();

 private:
  int _fd = -1;
};

}  // namespace tq
