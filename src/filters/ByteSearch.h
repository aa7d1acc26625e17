// Finding a needle in a long text at the speed of memory: candidates are
// the places where the needle's first three bytes stand (found sixteen
// bytes at a time with SSE2, else with memchr), and only those are
// compared in full. Mail's separators ("\n--boundary", "\nFrom ") start
// with a line feed and two bytes that base64 and most text never put
// after one, so almost every candidate is a hit. Stateless; answers
// offsets into the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace mirabox {

class ByteSearch {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);
  // The first occurrence of needle in text at or after from.
  static size_t find(std::string_view text, std::string_view needle, size_t from = 0);
};

}  // namespace mirabox
