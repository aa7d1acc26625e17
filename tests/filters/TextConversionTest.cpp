// Conversions at the text model's edges: bad UTF-8 and lone surrogates,
// single- and double-byte code pages.
#include <gtest/gtest.h>

#include "filters/TextConversion.h"

namespace mirabox {
namespace {

// Checks TextConversion against fixed byte sequences and not by round trips, so matching errors in
// both directions cannot cancel out. The malformed cases settle how many marks a bad sequence
// gives: the two overlong bytes give one each, but a three-byte encoded surrogate gives one in
// all. The length function has to agree with the converter on the same input, so an emoji counts
// as two units.
TEST(TextConversion, BadInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"plain", u"plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
      {"\xff", u"\ufffd"},
      {"a\xc3", u"a\ufffd"},            // cut short
      {"\xc0\xaf", u"\ufffd\ufffd"},    // overlong
      {"\xed\xa0\x80", u"\ufffd"},      // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},  // beyond U+10FFFF
      {"\xe2\x82x", u"\ufffdx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextConversion::utf16FromUTF8(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(TextConversion::utf16Length(c.utf8), c.utf16.size()) << c.utf8;
  }
  // Neither surrogate has its partner next to it, so each becomes the three bytes of U+FFFD.
  EXPECT_EQ(TextConversion::utf8FromUTF16(u"\xd800x\xdc00"), "\xef\xbf\xbdx\xef\xbf\xbd");
  EXPECT_EQ(TextConversion::utf8FromUTF16(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(TextConversion, CodePages) {
  EXPECT_EQ(TextConversion::decodeCodePage("\x80\x81\xe9", 1252), u"\u20ac\ufffd\u00e9");
  EXPECT_EQ(TextConversion::decodeCodePage("\xe9", 1251), u"\u0439");
  EXPECT_EQ(TextConversion::decodeCodePage("\x8e", 10000), u"\u00e9");
  // The first 0x82 pairs with 0xa0; the last has no trail byte left and becomes one mark.
  EXPECT_EQ(TextConversion::decodeCodePage("\x82\xa0\x82", 932), u"\u3042\ufffd");
  EXPECT_EQ(TextConversion::decodeCodePage("\xe9", 4242), u"\u00e9");  // unknown: windows-1252
  EXPECT_EQ(TextConversion::windows1252ByteForUnit(u'\u20ac'), 0x80);
  EXPECT_FALSE(TextConversion::windows1252ByteForUnit(u'\u3042'));
  EXPECT_TRUE(TextConversion::isLeadByte(932, 0x82));
  EXPECT_FALSE(TextConversion::isLeadByte(932, 0xa0));
}

}  // namespace
}  // namespace mirabox
