// Conversions between the encodings the text model meets: UTF-8 (the
// system's strings), UTF-16 (the text model's storage and positions) and the
// 8-bit and double-byte code pages of RTF, through glibc iconv. Invalid input
// never fails: each ill-formed UTF-8 sequence (as tq::UTF8 delimits them),
// each byte a code page does not define and each lone surrogate becomes
// U+FFFD. All results are values owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class TextConversion {
 public:
  static std::u16string utf16FromUTF8(std::string_view utf8);
  static std::string utf8FromUTF16(std::u16string_view utf16);
  // Number of UTF-16 code units the UTF-8 text converts to.
  static uint64_t utf16Length(std::string_view utf8);

  // The iconv name of a Windows code page number ("CP1252", "MACINTOSH",
  // ...); nullopt for a code page this system does not know.
  static std::optional<std::string> iconvNameForCodePage(int codePage);
  // True when the code page uses lead and trail bytes (932, 936, 949, 950).
  static bool isDoubleByteCodePage(int codePage);
  // True when the byte starts a two-byte character in that code page.
  static bool isLeadByte(int codePage, unsigned char byte);
  // Decodes bytes in a code page; unknown code pages read as windows-1252.
  static std::u16string decodeCodePage(std::string_view bytes, int codePage);
  // The 256 characters of a single-byte code page (windows-1252 for one
  // this system does not know); built once, valid for the process's life.
  static const char16_t* singleByteTable(int codePage);
  // The windows-1252 byte for a UTF-16 unit, or nullopt when it has none.
  static std::optional<unsigned char> windows1252ByteForUnit(char16_t unit);
};

}  // namespace mirabox
