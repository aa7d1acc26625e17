// UTF-8 decoding by the rule the header states: the first byte decides how
// many continuation bytes belong to the sequence, and the decoded value is
// checked against the range that many bytes may encode.
#include "foundation/UTF8.h"

namespace tq {

UTF8::Sequence UTF8::decode(std::string_view bytes, size_t at) {
  const auto c = static_cast<unsigned char>(bytes[at]);
  if (c < 0x80) return {c, 1, true};
  size_t extra;
  char32_t cp, smallest;
  if (c >= 0xC2 && c <= 0xDF) {
    // The mask drops the length bits of the first byte, and smallest is the lowest value that
    // needs this many bytes. For E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
    extra = 1, cp = c & 0x1F, smallest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, cp = c & 0x0F, smallest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, cp = c & 0x07, smallest = 0x10000;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  size_t length = 1;
  // length counts the bytes accepted so far, so an early return leaves out the byte that broke the
  // sequence. E2 82 41 gives length 2, and 41 is then decoded on its own.
  for (; length <= extra; ++length) {
    if (at + length >= bytes.size()) return {kReplacementCharacter, length, false};
    const auto d = static_cast<unsigned char>(bytes[at + length]);
    if ((d & 0xC0) != 0x80) return {kReplacementCharacter, length, false};
    cp = (cp << 6) | (d & 0x3F);
  }
  // Starting at C2 already rules out two-byte overlong forms; this catches the longer ones. E0 80
  // 80 yields 0, below 0x800, and is rejected with length 3.
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacementCharacter, length, false};
  return {cp, length, true};
}

bool UTF8::isValid(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // A shortcut for ASCII that gives the same answer decode would.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Sequence s = decode(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string UTF8::withBadBytesReplaced(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  for (size_t i = 0; i < bytes.size();) {
    Sequence s = decode(bytes, i);
    if (s.valid) {
      out.append(bytes.substr(i, s.length));
    } else {
      // Each bad byte becomes three, so the output can outgrow the reserved size; the string then
      // reallocates.
      for (size_t k = 0; k < s.length; ++k) out.append(kReplacement);
    }
    i += s.length;
  }
  return out;
}

void UTF8::append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // The reverse of decode: the first byte takes the top bits and each later byte six more, so
    // U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tq
