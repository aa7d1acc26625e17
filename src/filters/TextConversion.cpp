#include "filters/TextConversion.h"

#include <errno.h>
#include <iconv.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace mirabox {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void appendCodePoint(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point (U+FFFD for a
// bad byte) and advances i past what it used.
uint32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int extra;
  uint32_t cp, min;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  size_t j = i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
      i = j;
      return kReplacement;
    }
    cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
  }
  i = j;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Converts bytes with iconv to UTF-16 (host order through UTF-16LE); each
// byte iconv refuses becomes U+FFFD. nullopt when iconv lacks the encoding.
std::optional<std::u16string> iconvDecode(std::string_view bytes, const std::string& name) {
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size());
  std::string buffer(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  auto drain = [&](char* start, char* end) {
    for (char* p = start; p + 1 < end; p += 2) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
    }
  };
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    drain(buffer.data(), outPtr);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one byte, mark it, start afresh.
      out.push_back(kReplacement);
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

using ByteTable = std::array<char16_t, 256>;

// Single-byte tables built once per code page from iconv.
const ByteTable& tableForCodePage(int codePage) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<ByteTable>> tables;
  std::lock_guard<std::mutex> guard(mutex);
  auto it = tables.find(codePage);
  if (it != tables.end()) return *it->second;
  auto table = std::make_unique<ByteTable>();
  auto name = TextConversion::iconvNameForCodePage(codePage);
  for (int b = 0; b < 256; ++b) {
    (*table)[b] = b < 0x80 ? static_cast<char16_t>(b) : kReplacement;
    if (b < 0x80 || !name) continue;
    char byte = static_cast<char>(b);
    auto decoded = iconvDecode(std::string_view(&byte, 1), *name);
    if (decoded && decoded->size() == 1) (*table)[b] = (*decoded)[0];
  }
  if (!name) {
    // Without iconv's table the bytes read as Latin-1.
    for (int b = 0x80; b < 256; ++b) (*table)[b] = static_cast<char16_t>(b);
  }
  auto& ref = *table;
  tables.emplace(codePage, std::move(table));
  return ref;
}

}  // namespace

std::u16string TextConversion::utf16FromUTF8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else {
      appendCodePoint(out, nextCodePoint(utf8, i));
    }
  }
  return out;
}

std::string TextConversion::utf8FromUTF16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      appendUTF8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      appendUTF8(out, kReplacement);
    } else {
      appendUTF8(out, u);
    }
  }
  return out;
}

uint64_t TextConversion::utf16Length(std::string_view utf8) {
  uint64_t n = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      ++n;
    } else {
      n += nextCodePoint(utf8, i) >= 0x10000 ? 2 : 1;
    }
  }
  return n;
}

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
  return tableForCodePage(iconvNameForCodePage(codePage) && !isDoubleByteCodePage(codePage) ? codePage : 1252).data();
}

std::optional<unsigned char> TextConversion::windows1252ByteForUnit(char16_t unit) {
  if (unit < 0x80) return static_cast<unsigned char>(unit);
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
