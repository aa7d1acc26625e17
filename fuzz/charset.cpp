// Feeds arbitrary bytes to the UTF-8 decoder and the charset conversions.
// The decoder must agree with glibc's own UTF-8 reading on what is valid
// (up to U+10FFFF),
// step over every byte exactly once, and re-encode each valid sequence to
// the bytes it came from; repaired text is valid; the UTF-16 text model's
// conversion has the length it announces and round-trips valid text; a
// lenient conversion never fails where iconv knows the charset.
#include "message/Charset.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "filters/TextConversion.h"
#include "foundation/CharsetConverter.h"
#include "foundation/UTF8.h"

using namespace mirabox;
using tq::CharsetConverter;
using tq::UTF8;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  bool valid = true;
  size_t covered = 0;
  for (size_t i = 0; i < bytes.size();) {
    UTF8::Sequence s = UTF8::decode(bytes, i);
    if (s.length < 1 || s.length > 4 || i + s.length > bytes.size()) abort();
    if (s.valid) {
      std::string again;
      UTF8::append(again, s.codePoint);
      if (again != bytes.substr(i, s.length)) abort();
    } else {
      valid = false;
      if (s.codePoint != UTF8::kReplacementCharacter) abort();
    }
    i += s.length;
    covered += s.length;
  }
  if (covered != bytes.size() || UTF8::isValid(bytes) != valid) abort();
  bool glibcValid =
      CharsetConverter::convert(bytes, "UTF-8", "UTF-8", CharsetConverter::Strictness::Strict).has_value();
  // glibc's UTF-8 also takes values past U+10FFFF (lead bytes from 0xF4 on),
  // which Unicode and this decoder do not.
  bool pastUnicode = bytes.find_first_of("\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD") != std::string_view::npos;
  if (valid ? !glibcValid : glibcValid && !pastUnicode) abort();

  std::string repaired = UTF8::withBadBytesReplaced(bytes);
  if (!UTF8::isValid(repaired) || (repaired == bytes) != valid) abort();

  std::u16string utf16 = TextConversion::utf16FromUTF8(bytes);
  if (TextConversion::utf16Length(bytes) != utf16.size()) abort();
  if (valid && TextConversion::utf8FromUTF16(utf16) != bytes) abort();
  if (!UTF8::isValid(TextConversion::utf8FromUTF16(utf16))) abort();

  // The first byte picks a charset; the rest is text in it.
  static const char* const kCharsets[] = {"utf-8",     "us-ascii", "iso-8859-1", "windows-1252", "iso-2022-jp",
                                          "shift_jis", "gb18030",  "utf-16",     "utf-7",        "koi8-r",
                                          "euc-kr",    "big5",     "ucs-4"};
  if (!bytes.empty()) {
    const char* charset = kCharsets[static_cast<unsigned char>(bytes[0]) % std::size(kCharsets)];
    std::string_view text = bytes.substr(1);
    if (!UTF8::isValid(Charset::displayString(text, charset))) abort();
    auto strict = Charset::toUTF8(text, charset);
    if (strict && !UTF8::isValid(*strict)) abort();
    auto name = Charset::iconvNameForCharset(charset);
    if (!name || !CharsetConverter::convert(text, "UTF-8", *name, CharsetConverter::Strictness::Lenient)) abort();
  }
  return 0;
}
