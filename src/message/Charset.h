// Conversion of mail text to UTF-8 for display, sorting and search: text in
// a declared charset through glibc iconv, unlabeled 8-bit text tried as UTF-8
// and then read as windows-1252. Results are new values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class Charset {
 public:
  // The bytes converted from the named charset (case-insensitive); nothing
  // when the charset is unknown or the bytes are not valid in it.
  static std::optional<std::string> toUTF8(std::string_view bytes, std::string_view charset);
  // UTF-8 as it stands when it is valid, else windows-1252.
  static std::string fromUnlabeled(std::string_view bytes);
  static bool isValidUTF8(std::string_view bytes);
  // Appends the UTF-8 form of one code point.
  static void appendCodePoint(std::string& out, uint32_t cp);
};

}  // namespace mirabox
