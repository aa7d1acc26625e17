// The MD5 message digest (RFC 1321), incrementally or in one call. A digest
// object is a plain value; stringWithMD5Encoding answers a new string.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirabox {

class MD5 {
 public:
  MD5();
  void update(std::string_view bytes);
  // The 16 digest bytes; the object is spent afterwards.
  std::array<uint8_t, 16> finish();
  // 32 lower-case hexadecimal digits; the object is spent afterwards.
  std::string hexDigest();

 private:
  void block(const unsigned char* p, size_t blocks);
  uint32_t _state[4];
  uint64_t _length = 0;
  unsigned char _buffer[64];
  size_t _used = 0;
};

// The digest of the string's bytes as 32 lower-case hexadecimal digits.
std::string stringWithMD5Encoding(std::string_view text);

}  // namespace mirabox
