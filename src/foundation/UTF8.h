// The one UTF-8 decoder and encoder of the system. Every layer that reads
// UTF-8 byte by byte (validation, repair, UTF-16 conversion, file names)
// steps through it, so all of them agree on what is valid.
//
// A well-formed sequence is one of the shortest form for a code point in
// U+0000..U+10FFFF that is not a surrogate (U+D800..U+DFFF). Anything else
// is an ill-formed sequence, and its extent is fixed by one rule:
//   - a byte that cannot begin a sequence (0x80..0xBF, 0xC0, 0xC1,
//     0xF5..0xFF) is ill-formed on its own (one byte);
//   - otherwise the sequence covers the first byte and the continuation
//     bytes (0x80..0xBF) that follow it, up to the number the first byte
//     announces; when fewer follow it is truncated (it ends before the first
//     byte that is not a continuation, or at the end of the data);
//   - a complete sequence that spells an overlong form, a surrogate or a
//     value past U+10FFFF is ill-formed as a whole.
// Decoding always resumes right after the sequence, so a stray continuation
// byte after an ill-formed one is an ill-formed sequence of its own.
// Everything here works on values; nothing is retained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq {

class UTF8 {
 public:
  static constexpr char32_t kReplacementCharacter = 0xFFFD;
  // U+FFFD in UTF-8.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

  struct Sequence {
    char32_t codePoint;  // kReplacementCharacter when the sequence is ill-formed
    size_t length;       // bytes it covers, at least 1
    bool valid;
  };

  // The sequence that starts at bytes[at] (at < bytes.size()).
  static Sequence decode(std::string_view bytes, size_t at);
  static bool isValid(std::string_view bytes);
  // The bytes with every byte of each ill-formed sequence replaced by
  // U+FFFD (one mark per byte, so the count of bad bytes shows).
  static std::string withBadBytesReplaced(std::string_view bytes);
  // Appends the UTF-8 form of one code point (at most U+10FFFF).
  static void append(std::string& out, char32_t codePoint);
};

}  // namespace tq
