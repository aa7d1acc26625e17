/*
 * Converts text between UTF-8, UTF-16 and code pages, putting U+FFFD where input cannot be
 * decoded. The UTF-8 and UTF-16 directions are done by hand with tq::UTF8, while code pages go
 * through iconv as UTF-16LE bytes. Double-byte pages are converted as a whole string; the others
 * are looked up in 256-entry tables that are built on first use, cached under a mutex and shared
 * by decoding, singleByteTable and the reverse windows-1252 map.
 */
#include "filters/TextConversion.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/CharsetConverter.h"
#include "foundation/UTF8.h"

namespace mirabox {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // A code point above the 16-bit range becomes a surrogate pair. U+1F600 less 0x10000 is
    // 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-16 units from the UTF-16LE bytes iconv writes.
std::u16string unitsFromLittleEndian(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Each unit is put together low byte first, whatever the host's byte order; the bound on i + 1
  // drops an odd last byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return out;
}

// Converts bytes with iconv to UTF-16 (host order through UTF-16LE); each
// byte iconv refuses becomes U+FFFD.
std::u16string iconvDecode(tq::CharsetConverter& converter, std::string_view bytes) {
  auto converted = converter.convert(bytes, tq::CharsetConverter::Strictness::Lenient);
  // A conversion that yields no value at all becomes empty text, not an error.
  return unitsFromLittleEndian(converted.value_or(""));
}

// The same with a converter for the call; nullopt when iconv lacks the
// encoding.
std::optional<std::u16string> iconvDecode(std::string_view bytes, const std::string& name) {
  auto converter = tq::CharsetConverter::open("UTF-16LE", name);
  if (!converter) return std::nullopt;
  return iconvDecode(*converter, bytes);
}

using ByteTable = std::array<char16_t, 256>;

// Single-byte tables built once per code page from iconv.
const ByteTable& tableForCodePage(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ByteTable>> tables;
  // The lock is held through the build too, so two threads cannot build the same page twice.
  // Entries are never erased and each array has its own heap block, so a returned reference
  // outlives later insertions.
  std::lock_guard<std::mutex> guard(mutex);
  auto it = tables.find(codePage);
  if (it != tables.end()) return *it->second;
  auto table = std::make_unique<ByteTable>();
  auto name = TextConversion::iconvNameForCodePage(codePage);
  auto converter = name ? tq::CharsetConverter::open("UTF-16LE", *name) : std::nullopt;
  // Bytes below 0x80 stand for themselves without asking iconv. A higher byte starts as U+FFFD and
  // is replaced only when it decodes on its own to exactly one unit.
  for (int b = 0; b < 256; ++b) {
    (*table)[b] = b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
    if (b < 0x80 || !converter) continue;
    char byte = static_cast<char>(b);
    std::u16string decoded = iconvDecode(*converter, std::string_view(&byte, 1));
    if (decoded.size() == 1) (*table)[b] = decoded[0];
  }
  if (!name) {
    // Without iconv's table the bytes read as Latin-1.
    for (int b = 0x80; b < 256; ++b) (*table)[b] = static_cast<char16_t>(b);
  }
  // Taken before the move empties `table`; the array itself does not move.
  auto& ref = *table;
  tables.emplace(codePage, std::move(table));
  return ref;
}

}  // namespace

std::u16string TextConversion::utf16FromUTF8(std::string_view utf8) {
  std::u16string out;
  // The byte count is an upper bound for the units: four bytes give at most two units, and shorter
  // sequences give one.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else {
      tq::UTF8::Sequence s = tq::UTF8::decode(utf8, i);
      appendCodePoint(out, s.codePoint);  // an ill-formed sequence is one U+FFFD
      // The loop advances only by this length, so it relies on decode never reporting 0.
      i += s.length;
    }
  }
  return out;
}

std::string TextConversion::utf8FromUTF16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t u = utf16[i];
    // Only a high surrogate directly followed by a low one is a pair. 0xD83D 0xDE00 gives 0x10000
    // + 0xF400 + 0x200 = U+1F600, and the extra ++i skips the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      tq::UTF8::append(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      tq::UTF8::append(out, kReplacement);
    } else {
      tq::UTF8::append(out, u);
    }
  }
  return out;
}

// Counts by the same steps as utf16FromUTF8 and must stay in step with it, or positions would
// drift. One ASCII letter, one two-byte letter and one four-byte emoji are 7 bytes but 4 units.
uint64_t TextConversion::utf16Length(std::string_view utf8) {
  uint64_t n = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      ++n;
    } else {
      tq::UTF8::Sequence s = tq::UTF8::decode(utf8, i);
      n += s.codePoint >= 0x10000 ? 2 : 1;
      i += s.length;
    }
  }
  return n;
}

// Also serves as the test for a known code page: decodeCodePage and singleByteTable fall back to
// 1252 on nullopt. A double-byte page added here needs entries in isDoubleByteCodePage and
// isLeadByte as well.
std::optional<std::string> TextConversion::iconvNameForCodePage(int codePage) {
  switch (codePage) {
    case 437:
      return "CP437";
    case 850:
      return "CP850";
    case 852:
      return "CP852";
    case 866:
      return "CP866";
    case 874:
      return "CP874";
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    case 1250:
      return "CP1250";
    case 1251:
      return "CP1251";
    case 1252:
      return "CP1252";
    case 1253:
      return "CP1253";
    case 1254:
      return "CP1254";
    case 1255:
      return "CP1255";
    case 1256:
      return "CP1256";
    case 1257:
      return "CP1257";
    case 1258:
      return "CP1258";
    case 10000:
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 20866:
      return "KOI8-R";
    case 28591:
      return "ISO-8859-1";
    case 28592:
      return "ISO-8859-2";
    case 28605:
      return "ISO-8859-15";
    default:
      return std::nullopt;
  }
}

bool TextConversion::isDoubleByteCodePage(int codePage) {
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

bool TextConversion::isLeadByte(int codePage, unsigned char b) {
  switch (codePage) {
    case 932:
      // The gap from 0xA0 to 0xDF holds the single-byte half-width katakana, so 0xB1 starts no
      // pair.
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

std::u16string TextConversion::decodeCodePage(std::string_view bytes, int codePage) {
  if (isDoubleByteCodePage(codePage)) {
    if (auto name = iconvNameForCodePage(codePage)) {
      // A character may span two bytes, so the string is decoded in one go; when iconv cannot open
      // the encoding, the byte-by-byte table below takes over.
      if (auto decoded = iconvDecode(bytes, *name)) return *decoded;
    }
  }
  const ByteTable& table = tableForCodePage(iconvNameForCodePage(codePage) ? codePage : 1252);
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(table[c]);
  return out;
}

const char16_t* TextConversion::singleByteTable(int codePage) {
  // Double-byte pages get the 1252 table as well, since one byte cannot index their characters.
  return tableForCodePage(iconvNameForCodePage(codePage) && !isDoubleByteCodePage(codePage) ? codePage : 1252).data();
}

std::optional<unsigned char> TextConversion::windows1252ByteForUnit(char16_t unit) {
  if (unit < 0x80) return static_cast<unsigned char>(unit);
  // Built on the first call that needs it; C++ makes this initialisation thread-safe. Undefined
  // bytes are left out, so U+FFFD finds no byte, whereas the euro sign U+20AC finds 0x80.
  static const std::map<char16_t, unsigned char> reverse = [] {
    std::map<char16_t, unsigned char> m;
    const ByteTable& t = tableForCodePage(1252);
    for (int b = 0x80; b < 256; ++b) {
      if (t[b] != kReplacement) m.emplace(t[b], static_cast<unsigned char>(b));
    }
    return m;
  }();
  auto it = reverse.find(unit);
  if (it == reverse.end()) return std::nullopt;
  return it->second;
}

}  // namespace mirabox
