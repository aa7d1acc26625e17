// The iconv converter: strict failure against lenient replacement, names
// iconv does not know, stateful encodings, and texts far longer than the
// piece the converter writes at a time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "foundation/CharsetConverter.h"
#include "foundation/UTF8.h"

using tq::CharsetConverter;
using Strictness = CharsetConverter::Strictness;

namespace {

const std::string kMark(tq::UTF8::kReplacement);

TEST(CharsetConverter, StrictFailsWhereLenientReplaces) {
  struct Case {
    const char* what;
    const char* to;
    const char* from;
    std::string bytes;
    std::optional<std::string> strict;
    std::string lenient;
  } cases[] = {
      {"valid text", "UTF-8", "ISO-8859-15", "caf\xE9 \xA4", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a bad trail byte", "UTF-8", "SHIFT_JIS", "a\x81\x20z", std::nullopt, "a" + kMark + " z"},
      {"a lead byte cut off at the end", "UTF-8", "SHIFT_JIS", "ab\x82", std::nullopt, "ab" + kMark},
      {"each refused byte is one mark", "UTF-8", "UTF-8", "\xFF\xFEok", std::nullopt, kMark + kMark + "ok"},
      {"empty text", "UTF-8", "KOI8-R", "", std::string(), ""},
      // The mark is written in the target's encoding.
      {"into UTF-16LE", "UTF-16LE", "SHIFT_JIS", "a\x81\x20", std::nullopt, std::string("a\0\xFD\xFF \0", 6)},
      // A character the target cannot hold: strict refuses it; lenient marks
      // each of its bytes, with "?" where the target has no U+FFFD.
      {"not in the target", "ISO-8859-1", "UTF-8", "\xE2\x82\xAC!", std::nullopt,
       "?"
       "?"
       "?!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsetConverter::convert(c.bytes, c.to, c.from, Strictness::Strict), c.strict) << c.what;
    EXPECT_EQ(CharsetConverter::convert(c.bytes, c.to, c.from, Strictness::Lenient), c.lenient) << c.what;
  }
}

TEST(CharsetConverter, UnknownNamesOpenNothing) {
  for (auto [to, from] :
       {std::pair{"UTF-8", "X-NO-SUCH-CHARSET"}, std::pair{"X-NO-SUCH-CHARSET", "UTF-8"}, std::pair{"UTF-8", ""}}) {
    EXPECT_FALSE(CharsetConverter::open(to, from)) << to << " " << from;
    EXPECT_FALSE(CharsetConverter::convert("abc", to, from, Strictness::Strict)) << from;
    EXPECT_FALSE(CharsetConverter::convert("abc", to, from, Strictness::Lenient)) << from;
  }
}

TEST(CharsetConverter, StatefulEncodingsStartAndEndInTheirInitialState) {
  // Japanese in ISO-2022-JP: the text ends by shifting back to ASCII, and a
  // converter used again starts afresh even after a failure part-way.
  const std::string utf8 = "a\xE3\x81\x93\xE3\x82\x93";  // "a" + two hiragana
  const std::string jis = "a\x1B$B$3$s\x1B(B";
  auto converter = CharsetConverter::open("ISO-2022-JP", "UTF-8");
  ASSERT_TRUE(converter);
  EXPECT_EQ(converter->convert(utf8, Strictness::Strict), jis);
  EXPECT_FALSE(converter->convert("\xE3\x81\x93\xFF", Strictness::Strict));
  EXPECT_EQ(converter->convert(utf8, Strictness::Strict), jis);

  // A moved converter keeps working; the one moved from is closed once,
  // by its new owner.
  CharsetConverter moved = std::move(*converter);
  converter.reset();
  EXPECT_EQ(moved.convert(utf8, Strictness::Strict), jis);
  EXPECT_EQ(CharsetConverter::convert(jis, "UTF-8", "ISO-2022-JP", Strictness::Strict), utf8);
}

TEST(CharsetConverter, LongTextsCrossThePieceBoundaries) {
  // Far more than one piece of output, with characters of every width and a
  // stateful encoding switching back and forth: nothing is lost or split.
  std::string utf8, jis;
  for (int i = 0; i < 20000; ++i) {
    utf8 += "x\xE3\x81\x93";
    jis += "x\x1B$B$3\x1B(B";
  }
  EXPECT_EQ(CharsetConverter::convert(utf8, "ISO-2022-JP", "UTF-8", Strictness::Strict), jis);
  EXPECT_EQ(CharsetConverter::convert(jis, "UTF-8", "ISO-2022-JP", Strictness::Strict), utf8);

  // A bad byte every 997 bytes: each one marked, wherever the pieces end.
  std::string bytes, expected;
  for (int i = 0; i < 200000; ++i) {
    if (i % 997 == 0) {
      bytes += "\x81\x20";
      expected += kMark + " ";
    } else {
      bytes += "\x82\xA0";  // one hiragana, three bytes in UTF-8
      expected += "\xE3\x81\x82";
    }
  }
  EXPECT_EQ(CharsetConverter::convert(bytes, "UTF-8", "SHIFT_JIS", Strictness::Lenient), expected);
  EXPECT_FALSE(CharsetConverter::convert(bytes, "UTF-8", "SHIFT_JIS", Strictness::Strict));
}

}  // namespace
