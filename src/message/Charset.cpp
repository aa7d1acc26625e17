// Charset conversion. US-ASCII, UTF-8 and the Latin charsets that mail uses
// most are converted here without iconv; everything else goes through the
// foundation's converter, strict or lenient as the caller asks.
#include "message/Charset.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "foundation/CharsetConverter.h"
#include "foundation/TQString.h"
#include "foundation/UTF8.h"

namespace mirabox {
namespace {

using tq::CharsetConverter;
using tq::UTF8;

// windows-1252's 0x80-0x9F; 0 marks the five bytes it leaves undefined,
// which are read as the C1 controls of the same value.
const uint16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string fromWindows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      uint16_t cp = kWindows1252High[c - 0x80];
      UTF8::append(out, cp ? cp : c);
    } else {
      UTF8::append(out, c);
    }
  }
  return out;
}

std::string fromLatin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (unsigned char c : bytes) UTF8::append(out, c);
  return out;
}

// Labels seen in mail that iconv does not know, or knows as something else.
// Keys are lower case and compared whole.
const std::map<std::string, std::string, std::less<>>& aliasTable() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"us-ascii", "ASCII"},
      {"ascii", "ASCII"},
      {"ansi_x3.4-1968", "ASCII"},
      {"iso-8859-1", "ISO-8859-1"},
      {"iso8859-1", "ISO-8859-1"},
      {"latin1", "ISO-8859-1"},
      {"l1", "ISO-8859-1"},
      {"iso-8859-2", "ISO-8859-2"},
      {"latin2", "ISO-8859-2"},
      {"utf-8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"unicode-1-1", "UTF-16"},
      {"unicode-1-1-utf-7", "UTF-7"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"iso-2022-jp", "ISO-2022-JP"},
      {"windows-1252", "WINDOWS-1252"},
      {"cp1252", "WINDOWS-1252"},
      {"x-cp1252", "WINDOWS-1252"},
      {"ks_c_5601-1987", "CP949"},
      {"ks_c_5601", "CP949"},
      {"x-windows-949", "CP949"},
      {"x-sjis", "SHIFT_JIS"},
      {"shift-jis", "SHIFT_JIS"},
      {"windows-31j", "CP932"},
      {"x-euc-jp", "EUC-JP"},
      {"gb2312", "GBK"},
      {"x-gbk", "GBK"},
      {"x-mac-roman", "MACINTOSH"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"iso-8859-6-i", "ISO-8859-6"},
      {"iso-8859-6-e", "ISO-8859-6"},
      {"iso-8859-8-i", "ISO-8859-8"},
      {"iso-8859-8-e", "ISO-8859-8"},
      {"cp-850", "CP850"},
      {"x-user-defined", ""},
      {"unknown-8bit", ""},
      {"x-unknown", ""},
      {"unknown", ""},
      {"default", ""},
  };
  return table;
}

// A charset label may only name a charset: no option suffixes ("//IGNORE")
// or anything else for iconv to read.
bool isPlainLabel(std::string_view label) {
  if (label.empty() || label.size() > 40) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
    if (!ok) return false;
  }
  return true;
}

bool iconvKnows(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  auto it = known.find(name);
  if (it != known.end()) return it->second;
  bool ok = CharsetConverter::open("UTF-8", name).has_value();
  if (known.size() < 512) known[name] = ok;
  return ok;
}

// glibc's UTF-8 writes any 31-bit value its source charsets can hold (the
// UCS-4 family): past U+10FFFF, in up to six bytes. Such output is not
// Unicode text; a strict conversion refuses it, a lenient one marks it.
bool isUnicode(const std::string& utf8) { return UTF8::isValid(utf8); }

// Lenient conversion; text in a charset iconv cannot open after all is
// read as unlabeled text.
std::string leniently(std::string_view bytes, std::string_view from) {
  auto converted = CharsetConverter::convert(bytes, "UTF-8", from, CharsetConverter::Strictness::Lenient);
  if (!converted) return Charset::fromUnlabeled(bytes);
  if (!isUnicode(*converted)) return UTF8::withBadBytesReplaced(*converted);
  return std::move(*converted);
}

}  // namespace

std::string Charset::fromUnlabeled(std::string_view bytes) {
  return UTF8::isValid(bytes) ? std::string(bytes) : fromWindows1252(bytes);
}

std::optional<std::string> Charset::toUTF8(std::string_view bytes, std::string_view charset) {
  std::string name = tq::lowercase(charset);
  if (name == "us-ascii" || name == "ascii" || name == "utf-8" || name == "utf8") {
    if (UTF8::isValid(bytes)) return std::string(bytes);
    return std::nullopt;
  }
  if (name == "iso-8859-1" || name == "latin1" || name == "iso8859-1" || name == "l1") return fromLatin1(bytes);
  if (name == "windows-1252" || name == "cp1252") return fromWindows1252(bytes);
  if (name.empty() || name.size() > 64) return std::nullopt;
  auto converted = CharsetConverter::convert(bytes, "UTF-8", name, CharsetConverter::Strictness::Strict);
  if (converted && !isUnicode(*converted)) return std::nullopt;
  return converted;
}

std::optional<std::string> Charset::iconvNameForCharset(std::string_view label) {
  std::string name = tq::lowercase(tq::trimmed(label));
  auto it = aliasTable().find(name);
  if (it != aliasTable().end()) {
    if (it->second.empty()) return std::nullopt;
    return it->second;
  }
  if (!isPlainLabel(name)) return std::nullopt;
  std::string upper = tq::uppercase(name);
  if (!iconvKnows(upper)) return std::nullopt;
  return upper;
}

std::string Charset::displayString(std::string_view bytes, std::string_view charset) {
  auto name = iconvNameForCharset(charset);
  if (!name) return fromUnlabeled(bytes);
  if (*name == "UTF-8") return UTF8::withBadBytesReplaced(bytes);
  if (*name == "ASCII") return fromUnlabeled(bytes);
  if (*name == "UTF-16" || *name == "UCS-2") {
    // Big-endian unless a byte-order mark says otherwise (RFC 2781).
    bool little = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                  static_cast<unsigned char>(bytes[1]) == 0xFE;
    bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF;
    if (little || big) bytes.remove_prefix(2);
    return leniently(bytes, little ? "UTF-16LE" : "UTF-16BE");
  }
  if (*name == "ISO-8859-1" || *name == "WINDOWS-1252") {
    if (auto converted = toUTF8(bytes, *name)) return *converted;
  }
  return leniently(bytes, *name);
}

}  // namespace mirabox
