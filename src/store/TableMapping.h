// A table-of-contents file mapped read-only and shared: its records are
// read where they lie in the page cache, decoded only when asked for, and
// a record written in place with pwrite through another descriptor of the
// same file shows through at once. A file replaced by a rename is not seen
// (the mapping keeps the old one): the owner maps the new file instead.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

namespace mirabox {

class TableMapping {
 public:
  TableMapping() = default;
  ~TableMapping() { reset(); }
  TableMapping(TableMapping&& other) noexcept { *this = std::move(other); }
  TableMapping& operator=(TableMapping&& other) noexcept;
  TableMapping(const TableMapping&) = delete;
  TableMapping& operator=(const TableMapping&) = delete;

  // Maps the first length bytes of the open file (its descriptor may be
  // closed afterwards). False with errno set when it cannot be mapped.
  bool map(int fd, size_t length);
  void reset();

  std::string_view bytes() const { return {static_cast<const char*>(_address), _length}; }
  bool isMapped() const { return _mapped; }
  // Whether st describes the mapped file (same device and inode).
  bool isFile(const struct stat& st) const { return _mapped && st.st_dev == _device && st.st_ino == _inode; }

 private:
  const void* _address = nullptr;
  size_t _length = 0;
  bool _mapped = false;
  dev_t _device = 0;
  ino_t _inode = 0;
};

}  // namespace mirabox
