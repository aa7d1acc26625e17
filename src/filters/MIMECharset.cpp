#include "filters/MIMECharset.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/TQString.h"
#include "message/Charset.h"

namespace mirabox {
namespace {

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
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  bool ok = cd != reinterpret_cast<iconv_t>(-1);
  if (ok) iconv_close(cd);
  if (known.size() < 512) known[name] = ok;
  return ok;
}

const char kReplacement[] = "\xEF\xBF\xBD";

// Converts through iconv; bytes that are not valid in the charset become
// U+FFFD and conversion goes on after them.
std::string iconvLenient(std::string_view bytes, const std::string& from) {
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return MIMECharset::unlabeledString(bytes);
  std::string out;
  out.resize(bytes.size() * 2 + 16);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* o = out.data();
  size_t outLeft = out.size();
  auto grow = [&] {
    size_t used = static_cast<size_t>(o - out.data());
    out.resize(out.size() * 2);
    o = out.data() + used;
    outLeft = out.size() - used;
  };
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      grow();
    } else if (errno == EILSEQ || errno == EINVAL) {
      if (outLeft < 3) grow();
      memcpy(o, kReplacement, 3);
      o += 3;
      outLeft -= 3;
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    } else {
      break;
    }
  }
  for (;;) {
    if (iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1) || errno != E2BIG) break;
    grow();
  }
  iconv_close(cd);
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

}  // namespace

std::optional<std::string> MIMECharset::iconvNameForCharset(std::string_view label) {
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

StringEncoding MIMECharset::stringEncodingForCharset(std::string_view label) {
  auto name = iconvNameForCharset(label);
  if (!name) return StringEncoding::None;
  if (*name == "ASCII") return StringEncoding::ASCII;
  if (*name == "ISO-8859-1") return StringEncoding::ISOLatin1;
  if (*name == "ISO-8859-2") return StringEncoding::ISOLatin2;
  if (*name == "UTF-8") return StringEncoding::UTF8;
  if (*name == "UTF-16") return StringEncoding::Unicode;
  if (*name == "ISO-2022-JP") return StringEncoding::ISO2022JP;
  return StringEncoding::None;
}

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

const char* MIMECharset::charsetForString(std::string_view utf8) {
  static const char* const kOrder[] = {"us-ascii", "iso-8859-1", "iso-8859-2", "utf-8", "unicode-1-1", "iso-2022-jp"};
  for (const char* charset : kOrder)
    if (encodedString(utf8, charset)) return charset;
  return nullptr;
}

std::optional<std::string> MIMECharset::encodedString(std::string_view utf8, std::string_view charset) {
  auto name = iconvNameForCharset(charset);
  if (!name || !Charset::isValidUTF8(utf8)) return std::nullopt;
  if (*name == "UTF-8") return std::string(utf8);
  if (*name == "ASCII") {
    for (unsigned char c : utf8)
      if (c >= 0x80) return std::nullopt;
    return std::string(utf8);
  }
  iconv_t cd = iconv_open(name->c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &o, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

std::string MIMECharset::validUTF8(std::string_view bytes) {
  if (Charset::isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  size_t i = 0;
  while (i < bytes.size()) {
    // The longest valid sequence at i, else one replaced byte.
    size_t len = 1;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (len > 1 && i + len <= bytes.size() && Charset::isValidUTF8(bytes.substr(i, len))) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::string MIMECharset::unlabeledString(std::string_view bytes) { return Charset::fromUnlabeled(bytes); }

std::string MIMECharset::displayString(std::string_view bytes, std::string_view charset) {
  auto name = iconvNameForCharset(charset);
  if (!name) return unlabeledString(bytes);
  if (*name == "UTF-8") return validUTF8(bytes);
  if (*name == "ASCII") return unlabeledString(bytes);
  if (*name == "UTF-16" || *name == "UCS-2") {
    // Big-endian unless a byte-order mark says otherwise (RFC 2781).
    bool little = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                  static_cast<unsigned char>(bytes[1]) == 0xFE;
    bool big = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF;
    if (little || big) bytes.remove_prefix(2);
    return iconvLenient(bytes, little ? "UTF-16LE" : "UTF-16BE");
  }
  if (*name == "ISO-8859-1" || *name == "WINDOWS-1252") {
    if (auto converted = Charset::toUTF8(bytes, *name)) return *converted;
  }
  return iconvLenient(bytes, *name);
}

}  // namespace mirabox
