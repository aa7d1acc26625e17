// The table of the charsets Mirabox writes; conversion into them goes
// through the foundation's strict converter.
#include "filters/MIMECharset.h"

#include "foundation/CharsetConverter.h"
#include "foundation/UTF8.h"
#include "message/Charset.h"

namespace mirabox {

// Matches the converter name that iconvNameForCharset gives, not the label itself, so labels it
// maps to one name share an encoding. An unknown label and a known charset outside these six both
// give None.
StringEncoding MIMECharset::stringEncodingForCharset(std::string_view label) {
  auto name = Charset::iconvNameForCharset(label);
  if (!name) return StringEncoding::None;
  if (*name == "ASCII") return StringEncoding::ASCII;
  if (*name == "ISO-8859-1") return StringEncoding::ISOLatin1;
  if (*name == "ISO-8859-2") return StringEncoding::ISOLatin2;
  if (*name == "UTF-8") return StringEncoding::UTF8;
  if (*name == "UTF-16") return StringEncoding::Unicode;
  if (*name == "ISO-2022-JP") return StringEncoding::ISO2022JP;
  return StringEncoding::None;
}

// None leaves the switch and gives nullptr, so check the result before building a std::string from
// it.
const char* MIMECharset::charsetForStringEncoding(StringEncoding encoding) {
  switch (encoding) {
    case StringEncoding::ASCII:
      return "us-ascii";
    case StringEncoding::ISOLatin1:
      return "iso-8859-1";
    case StringEncoding::ISOLatin2:
      return "iso-8859-2";
    case StringEncoding::UTF8:
      return "utf-8";
    case StringEncoding::Unicode:
      return "unicode-1-1";
    case StringEncoding::ISO2022JP:
      return "iso-2022-jp";
    case StringEncoding::None:
      break;
  }
  return nullptr;
}

// Finds the charset by converting the whole text and drops the bytes, so a caller that needs them
// converts again. Empty text gives us-ascii; invalid UTF-8 is refused for every charset and gives
// nullptr.
const char* MIMECharset::charsetForString(std::string_view utf8) {
  static const char* const kOrder[] = {"us-ascii", "iso-8859-1", "iso-8859-2", "utf-8", "unicode-1-1", "iso-2022-jp"};
  for (const char* charset : kOrder)
    if (encodedString(utf8, charset)) return charset;
  return nullptr;
}

std::optional<std::string> MIMECharset::encodedString(std::string_view utf8, std::string_view charset) {
  auto name = Charset::iconvNameForCharset(charset);
  if (!name || !tq::UTF8::isValid(utf8)) return std::nullopt;
  if (*name == "UTF-8") return std::string(utf8);
  // ASCII text has the same bytes in UTF-8, so a scan replaces the converter: "é" is C3 A9, and C3
  // is above 7F, so us-ascii refuses it.
  if (*name == "ASCII") {
    for (unsigned char c : utf8)
      if (c >= 0x80) return std::nullopt;
    return std::string(utf8);
  }
  return tq::CharsetConverter::convert(utf8, *name, "UTF-8", tq::CharsetConverter::Strictness::Strict);
}

}  // namespace mirabox
