// TableMapping: mmap with PROT_READ and MAP_SHARED; an empty file is
// "mapped" without a mapping.
#include "store/TableMapping.h"

#include <sys/mman.h>

#include <cerrno>

namespace mirabox {

TableMapping& TableMapping::operator=(TableMapping&& other) noexcept {
  if (this == &other) return *this;
  // The mapping held so far must be unmapped before its address is overwritten, or nothing could
  // release it later.
  reset();
  _address = other._address;
  _length = other._length;
  _mapped = other._mapped;
  _device = other._device;
  _inode = other._inode;
  // Emptying the other object keeps its destructor from unmapping the pages now owned here.
  other._address = nullptr;
  other._length = 0;
  other._mapped = false;
  return *this;
}

bool TableMapping::map(int fd, size_t length) {
  reset();
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // mmap refuses a length of zero, so an empty table keeps a null address and counts as mapped
  // through _mapped alone.
  if (length > 0) {
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return false;
    _address = address;
  }
  _length = length;
  _mapped = true;
  _device = st.st_dev;
  _inode = st.st_ino;
  return true;
}

void TableMapping::reset() {
  if (_address) ::munmap(const_cast<void*>(_address), _length);
  _address = nullptr;
  _length = 0;
  _mapped = false;
}

}  // namespace mirabox
