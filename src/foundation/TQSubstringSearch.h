// Finding one literal byte string in a long text, optionally with ASCII
// letters compared without regard to case, at the speed of memory: the
// places where the needle's first and last bytes both stand (sixteen
// positions at a time with SSE2) are the only ones compared in full. Bytes
// that are not ASCII letters always compare exactly, so UTF-8 text is
// searched correctly, its non-ASCII letters with their case. A searcher is
// a value; one may be used from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

class TQSubstringSearch {
 public:
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  explicit TQSubstringSearch(std::string_view needle, bool ignoreCase = false);

  const std::string& needle() const { return _needle; }
  bool ignoresCase() const { return _ignoreCase; }
  // The first occurrence at or after from; an empty needle is found at from.
  size_t find(std::string_view text, size_t from = 0) const;
  bool isIn(std::string_view text) const { return find(text) != kNotFound; }

 private:
  bool matchesAt(const char* at) const;

  std::string _needle;  // folded to lower case when case is ignored
  bool _ignoreCase;
  std::array<uint8_t, 256> _fold;
};

}  // namespace tq
