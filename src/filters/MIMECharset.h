// The character sets Mirabox writes in MIME text: the table of them (with
// their string encodings), the choice of the first that holds a text, and
// the conversion of UTF-8 text into one of them. Reading received text in
// any charset is message/Charset's (Charset::displayString). Results are
// values.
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
  // The encoding of one of the table's charsets (aliases included);
  // StringEncoding::None for any other.
  static StringEncoding stringEncodingForCharset(std::string_view label);
  // The table's name of an encoding ("us-ascii", "iso-8859-1", ...).
  static const char* charsetForStringEncoding(StringEncoding encoding);
  // The first charset of the table, in table order (us-ascii, iso-8859-1,
  // iso-8859-2, utf-8, unicode-1-1, iso-2022-jp), that holds the UTF-8 text
  // without loss.
  static const char* charsetForString(std::string_view utf8);

  // UTF-8 text converted to the charset; nothing when it cannot be
  // converted without loss.
  static std::optional<std::string> encodedString(std::string_view utf8, std::string_view charset);
};

}  // namespace mirabox
