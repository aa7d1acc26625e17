// Character sets of MIME text: the table of the charsets Mirabox writes
// (and their string encodings), the aliases that mail uses for charsets
// glibc iconv knows by another name, and the conversion of received text
// into UTF-8 for display. Charset names are matched exactly, ignoring case
// ("iso-8859-1" is not "iso-8859-15"); any charset iconv knows is converted.
// Text whose charset is missing or unknown is unlabeled 8-bit text: UTF-8
// when it is valid UTF-8, else windows-1252. Results are values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

enum class StringEncoding {
  None = 0,
  ASCII,
  ISOLatin1,
  ISOLatin2,
  UTF8,
  Unicode,  // 16-bit Unicode ("unicode-1-1")
  ISO2022JP,
};

class MIMECharset {
 public:
  // The iconv name for a charset label, through the alias table; the label
  // itself when iconv knows it; nothing for a label iconv does not know or
  // that is not a plain name.
  static std::optional<std::string> iconvNameForCharset(std::string_view label);
  // The encoding of one of the table's charsets (aliases included);
  // StringEncoding::None for any other.
  static StringEncoding stringEncodingForCharset(std::string_view label);
  // The table's name of an encoding ("us-ascii", "iso-8859-1", ...).
  static const char* charsetForStringEncoding(StringEncoding encoding);
  // The first charset of the table, in table order (us-ascii, iso-8859-1,
  // iso-8859-2, utf-8, unicode-1-1, iso-2022-jp), that holds the UTF-8 text
  // without loss.
  static const char* charsetForString(std::string_view utf8);

  // The bytes as UTF-8: converted from the charset when it is known (bytes
  // that are not valid in it become U+FFFD), else read as unlabeled text.
  // "us-ascii" text with 8-bit bytes is read as unlabeled text too.
  static std::string displayString(std::string_view bytes, std::string_view charset);
  static std::string unlabeledString(std::string_view bytes);
  // UTF-8 with every invalid sequence replaced by U+FFFD.
  static std::string validUTF8(std::string_view bytes);
  // UTF-8 text converted to the charset; nothing when it cannot be
  // converted without loss.
  static std::optional<std::string> encodedString(std::string_view utf8, std::string_view charset);
};

}  // namespace mirabox
