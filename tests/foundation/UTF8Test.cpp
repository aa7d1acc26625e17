// The UTF-8 decoder: what each kind of sequence decodes to and how many
// bytes an ill-formed one covers, and the whole-text helpers built on it.
#include <gtest/gtest.h>

#include <string>

#include "foundation/UTF8.h"

using tq::UTF8;

namespace {

// Seeing this code point does not prove that the input was bad: U+FFFD can be encoded like any
// other character, as the append test shows. The valid field is what tells the two apart.
constexpr char32_t kBad = UTF8::kReplacementCharacter;

TEST(UTF8, DecodesEachKindOfSequence) {
  // The length is the number of bytes the first sequence covers, for bad input too. It is at least
  // 1 in every row, so a caller that steps by it moves forward.
  struct Case {
    const char* what;
    std::string bytes;
    char32_t codePoint;
    size_t length;
    bool valid;
  } cases[] = {
      {"ASCII", "A", U'A', 1, true},
      {"NUL", std::string("\0", 1), 0, 1, true},
      {"two bytes", "\xC3\xA9", 0xE9, 2, true},
      {"smallest two-byte", "\xC2\x80", 0x80, 2, true},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, true},
      {"smallest three-byte", "\xE0\xA0\x80", 0x800, 3, true},
      {"last before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3, true},
      {"first after the surrogates", "\xEE\x80\x80", 0xE000, 3, true},
      {"U+FFFF", "\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"only the first sequence counts", "\xC3\xA9z", 0xE9, 2, true},
      // Truncated: the first byte and the continuation bytes that came.
      {"cut after the first byte", "\xC3", kBad, 1, false},
      {"cut after two of three", "\xE2\x82", kBad, 2, false},
      {"cut after three of four", "\xF0\x9F\x98", kBad, 3, false},
      {"a non-continuation ends it", "\xE2\x82x", kBad, 2, false},
      {"a new first byte ends it", "\xE2\xC3\xA9", kBad, 1, false},
      // Bytes that cannot begin a sequence stand alone.
      {"stray continuation", "\x80\x80", kBad, 1, false},
      {"C0 always overlong", "\xC0\xAF", kBad, 1, false},
      {"C1 always overlong", "\xC1\xBF", kBad, 1, false},
      {"F5 always past U+10FFFF", "\xF5\x80\x80\x80", kBad, 1, false},
      {"FF", "\xFF", kBad, 1, false},
      // Complete but not the shortest form: one sequence.
      {"overlong three-byte", "\xE0\x80\xAF", kBad, 3, false},
      {"overlong U+07FF", "\xE0\x9F\xBF", kBad, 3, false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", kBad, 4, false},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", kBad, 4, false},
      // Surrogates and values past U+10FFFF: one sequence.
      {"high surrogate", "\xED\xA0\x80", kBad, 3, false},
      {"low surrogate", "\xED\xBF\xBF", kBad, 3, false},
      {"U+110000", "\xF4\x90\x80\x80", kBad, 4, false},
  };
  for (const auto& c : cases) {
    UTF8::Sequence s = UTF8::decode(c.bytes, 0);
    EXPECT_EQ(s.codePoint, c.codePoint) << c.what;
    EXPECT_EQ(s.length, c.length) << c.what;
    EXPECT_EQ(s.valid, c.valid) << c.what;
    // isValid judges the whole text while decode looks at one sequence, so the two can be compared
    // just when that sequence is the entire text. The row "\xC3\xA9z" has length 2 out of 3 bytes
    // and is left out.
    if (c.length == c.bytes.size()) {
      EXPECT_EQ(UTF8::isValid(c.bytes), c.valid) << c.what;
    }
  }
  // Decoding starts where it is told to.
  UTF8::Sequence s = UTF8::decode("ab\xE2\x82\xAC", 2);
  EXPECT_EQ(s.codePoint, 0x20ACu);
  // The length counts from the offset that was passed, not from the beginning of the text.
  EXPECT_EQ(s.length, 3u);
}

// Repair works per byte and not per sequence: E2 82 decodes as one bad sequence of length 2 but
// becomes two marks.
TEST(UTF8, BadBytesBecomeOneMarkEach) {
  const std::string mark(UTF8::kReplacement);
  // In the row with FF the literal is split before the b, because a hex escape would otherwise
  // take the b as a further digit.
  struct Case {
    std::string bytes, repaired;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + mark + "b"},
      {"\xE2\x82x", mark + mark + "x"},
      {"\xED\xA0\x80z", mark + mark + mark + "z"},
      {"\xF4\x90\x80\x80", mark + mark + mark + mark},
      {"\xC0\xAF", mark + mark},
      {"end\xF0\x9F\x98", "end" + mark + mark + mark},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UTF8::withBadBytesReplaced(c.bytes), c.repaired) << c.bytes;
    // Valid text must come back unchanged, so equality with the repaired form is itself the test
    // of validity.
    EXPECT_EQ(UTF8::isValid(c.bytes), c.bytes == c.repaired) << c.bytes;
    EXPECT_TRUE(UTF8::isValid(UTF8::withBadBytesReplaced(c.bytes))) << c.bytes;
  }
}

TEST(UTF8, AppendWritesTheShortestFormThatDecodesBack) {
  // The values sit on both sides of each change in length. D7FF and E000 enclose the surrogates,
  // which are left out because decode rejects them.
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    // append adds to the end of its string, so a new one for each value lets the size measure a
    // single character.
    std::string out;
    UTF8::append(out, cp);
    // For example 0x7FF still fits in two bytes, while 0x800 needs three.
    size_t expected = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), expected) << static_cast<uint32_t>(cp);
    UTF8::Sequence s = UTF8::decode(out, 0);
    EXPECT_TRUE(s.valid) << static_cast<uint32_t>(cp);
    EXPECT_EQ(s.codePoint, cp);
    EXPECT_EQ(s.length, expected);
  }
}

}  // namespace
