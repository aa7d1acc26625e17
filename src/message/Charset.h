// Conversion of mail text to UTF-8 for display, sorting and search: text in
// a declared charset through glibc iconv, unlabeled 8-bit text tried as UTF-8
// and then read as windows-1252. Two ways of reading a label:
//   - toUTF8 is strict: the label is handed to iconv as it stands and
//     invalid bytes fail the conversion (the caller then falls back);
//   - displayString is lenient: the label goes through the table of the
//     aliases mail uses, and invalid bytes become U+FFFD.
// Charset names are matched exactly, ignoring case ("iso-8859-1" is not
// "iso-8859-15"). Results are new values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class Charset {
 public:
  // The bytes converted from the named charset (case-insensitive); nothing
  // when the charset is unknown, the bytes are not valid in it, or they
  // spell values outside Unicode (UCS-4 past U+10FFFF).
  static std::optional<std::string> toUTF8(std::string_view bytes, std::string_view charset);
  // UTF-8 as it stands when it is valid, else windows-1252.
  static std::string fromUnlabeled(std::string_view bytes);

  // The iconv name for a charset label, through the alias table; the label
  // itself when iconv knows it; nothing for a label iconv does not know or
  // that is not a plain name.
  static std::optional<std::string> iconvNameForCharset(std::string_view label);
  // The bytes as UTF-8: converted from the charset when it is known (bytes
  // that are not valid in it become U+FFFD), else read as unlabeled text.
  // "us-ascii" text with 8-bit bytes is read as unlabeled text too, and
  // "utf-8" text keeps its valid sequences with each bad byte as U+FFFD.
  static std::string displayString(std::string_view bytes, std::string_view charset);
};

}  // namespace mirabox
