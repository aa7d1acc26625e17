/*
 * Checks the conversion between text/enriched source and attributed strings in both directions.
 * Most cases decode a short source through decode(), which starts from a Courier base font, and
 * then look up a word in the result with fontAt() or by its position to see which attributes its
 * tags gave it. Faulty nesting is also examined at the parser itself, through its error list. The
 * last test encodes a styled string and decodes it again, so the writer and the reader have to
 * agree on line ends, escapes and font steps.
 */
#include <gtest/gtest.h>

#include "filters/EnrichedText.h"
#include "filters/MIMEParseTreeText.h"
#include "filters/MIMERichTextParser.h"
#include "support/TestHome.h"

using mirabox::AttributedString;
using mirabox::EnrichedText;
using mirabox::Font;
using mirabox::MIMERichTextParser;
using mirabox::TextRange;

namespace {
// The fixed font is the base that decoding starts from, and the family differs from the rich one
// so that a lost font family shows up in the round trip.
const Font kFixed("Courier", 12);
const Font kRich("Helvetica", 12);

AttributedString decode(std::string_view source) {
  AttributedString out;
  EnrichedText::appendDecodedText(source, out, kFixed);
  return out;
}

// The font at the first character of `needle`.
Font fontAt(const AttributedString& s, const std::string& needle) {
  // find() returns a byte offset while attributesAtIndex() expects a UTF-16 position. The two
  // agree only because the text in these tests is ASCII.
  size_t pos = s.string().find(needle);
  EXPECT_NE(pos, std::string::npos) << needle;
  // A missing needle has been reported above as a failure. Falling back to 0 keeps npos from being
  // used as an index, since an ASSERT cannot be used in a function that returns a value.
  return s.attributesAtIndex(pos == std::string::npos ? 0 : pos).effectiveFont();
}
}  // namespace

// A single newline is a soft break and becomes a space, while a group of n newlines yields n - 1:
// three give two. A doubled "<" stands for one, so "<<<bold>" is a literal "<" followed by a real
// tag. Parameters set attributes and leave no text, and a "<" that starts no tag stays as it is.
TEST(EnrichedText, TextLineEndsEscapesAndNofill) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"one\ntwo", "one two"},
      {"one\n\ntwo\n\n\nthree", "one\ntwo\n\nthree"},
      {"<<bold>not a tag", "<bold>not a tag"},
      {"<<<bold>x</bold>", "<x"},
      {"<nofill>kept\nas\n\nis</nofill>", "kept\nas\n\nis"},
      {"<color><param>red</param>red</color>", "red"},
      {"a < b <notatag! c", "a < b <notatag! c"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.source).string(), c.text) << c.source;
}

TEST(EnrichedText, NestedTagsApplyInnerOverOuter) {
  AttributedString s = decode("plain <bold>bold <italic>both</italic></bold> <bigger>big</bigger>"
                              "<color><param>ffff,0000,0000</param>red</color><center>mid</center>"
                              "<fontfamily><param>Times</param>times</fontfamily><underline>u</underline>");
  EXPECT_FALSE(fontAt(s, "plain").isBold());
  EXPECT_EQ(fontAt(s, "plain"), kFixed);
  EXPECT_TRUE(fontAt(s, "bold").isBold());
  EXPECT_FALSE(fontAt(s, "bold").isItalic());
  EXPECT_TRUE(fontAt(s, "both").isBold());
  EXPECT_TRUE(fontAt(s, "both").isItalic());
  // One step of bigger adds 2 points to the base size of 12.
  EXPECT_EQ(fontAt(s, "big").pointSize(), 14);
  EXPECT_EQ(fontAt(s, "times").familyName(), "Times");
  size_t red = s.string().find("red");
  ASSERT_TRUE(s.attributesAtIndex(red).foregroundColor);
  // The parameter gives red, green and blue as 16-bit hexadecimal values, so ffff,0000,0000 is
  // full red.
  EXPECT_EQ(*s.attributesAtIndex(red).foregroundColor, mirabox::Color::redColor());
  EXPECT_EQ(s.attributesAtIndex(s.string().find("mid")).effectiveParagraphStyle().alignment(),
            mirabox::TextAlignment::Center);
  EXPECT_EQ(s.attributesAtIndex(s.string().find("u", s.string().find("times"))).underlineStyle, 1);
}

TEST(EnrichedText, ParagraphExtensions) {
  AttributedString s = decode("<paraindent><param>left,right</param>in</paraindent>"
                              "<x-para-attrib><param>10,20,30</param>attrib</x-para-attrib>"
                              "<x-tabstops><param>100L;200L</param>tabs</x-tabstops>");
  auto styleOf = [&](const char* word) { return s.attributesAtIndex(s.string().find(word)).effectiveParagraphStyle(); };
  // Each side named in the parameter moves the text in by 45. The right side appears as a negative
  // tail indent, while x-para-attrib below sets its three numbers directly as first line, head and
  // tail.
  EXPECT_EQ(styleOf("in").headIndent(), 45);
  EXPECT_EQ(styleOf("in").firstLineHeadIndent(), 45);
  EXPECT_EQ(styleOf("in").tailIndent(), -45);
  EXPECT_EQ(styleOf("attrib").firstLineHeadIndent(), 10);
  EXPECT_EQ(styleOf("attrib").headIndent(), 20);
  EXPECT_EQ(styleOf("attrib").tailIndent(), 30);
  auto tabs = styleOf("tabs").tabStops();
  ASSERT_GE(tabs.size(), 3u);
  EXPECT_EQ(tabs[0], 100);
  EXPECT_EQ(tabs[1], 200);
  // After the explicit stops at 100 and 200 the list goes on with another stop 28 further along,
  // and no stop may lie beyond 499.
  EXPECT_EQ(tabs[2], 228);
  EXPECT_LE(tabs.back(), 499);
}

TEST(EnrichedText, MisnestedAndUnmatchedTagsNeverCorruptTheTree) {
  MIMERichTextParser p("<bold>bold</italic> still bold</bold></bold></nothing>tail");
  auto tree = p.parse();
  // The three errors are the italic end tag inside bold, the second bold end tag with nothing left
  // to close, and the end tag that was never opened.
  EXPECT_EQ(p.errors().size(), 3u);
  EXPECT_EQ(p.errors()[0], "Invalid tag sequences for beginning tag (<bold>) and ending tag (</italic>)");
  // The wrong end tag must not close the bold one. Bold is never closed here either, so it lasts
  // to the end of the text.
  AttributedString s = decode("<bold>bold</italic> still bold to the end");
  EXPECT_TRUE(fontAt(s, "to the end").isBold());
  EXPECT_EQ(s.string(), "bold still bold to the end");

  // Deep nesting: capped, no stack overflow, every character still there.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<bold>";
  deep += "x";
  for (int i = 0; i < 100000; ++i) deep += "</bold>";
  EXPECT_EQ(decode(deep).string(), "x");
  // Limiting the depth must not lose the effect of the tags that were accepted, so the character
  // is still bold.
  EXPECT_TRUE(fontAt(decode(deep), "x").isBold());
}

TEST(EnrichedText, EncodingWritesNestedTagsAndRoundTrips) {
  AttributedString text;
  mirabox::TextAttributes plain, bold, big, red;
  plain.font = kRich;
  bold.font = kRich.fontWithTrait(Font::Bold);
  big.font = kRich.fontWithSize(16);
  red.font = kRich;
  red.foregroundColor = mirabox::Color::redColor();
  text.appendString("a <tag> and ", plain);
  text.appendString("bold", bold);
  text.appendString(" line\nnext ", plain);
  text.appendString("big", big);
  text.appendString(" ", plain);
  text.appendString("red", red);
  std::string enriched = EnrichedText::enrichedTextBodyWithAttributedString(text, kRich, kFixed);
  EXPECT_NE(enriched.find("a <<tag> and "), std::string::npos) << enriched;
  EXPECT_NE(enriched.find("<bold>bold</bold>"), std::string::npos) << enriched;
  // The newline is written twice because a single one would be read back as a space.
  EXPECT_NE(enriched.find("line\n\nnext"), std::string::npos) << enriched;
  // The difference of 16 - 12 = 4 points is written as two steps of 2, which decoding adds to 12
  // again to reach 16.
  EXPECT_NE(enriched.find("<bigger><bigger>big</bigger></bigger>"), std::string::npos) << enriched;
  EXPECT_NE(enriched.find("<color><param>ffff,0000,0000</param>red</color>"), std::string::npos) << enriched;

  AttributedString back = decode(enriched);
  EXPECT_EQ(back.string(), text.string());
  EXPECT_TRUE(fontAt(back, "bold").isBold());
  EXPECT_FALSE(fontAt(back, "and").isBold());
  EXPECT_EQ(fontAt(back, "big").pointSize(), 16);
  // Decoding starts from Courier, so the Helvetica family must have been carried in the encoded
  // text.
  EXPECT_EQ(fontAt(back, "bold").familyName(), "Helvetica");
  EXPECT_EQ(*back.attributesAtIndex(back.string().find("red")).foregroundColor, mirabox::Color::redColor());
}
