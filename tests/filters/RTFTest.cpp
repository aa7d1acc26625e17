// The RTF reader and writer: round trips of attributed text, RTF as other
// programs write it, and malformed RTF, which must give an error or the text
// that could be read, never a crash.
#include <gtest/gtest.h>

#include "filters/RTFReader.h"
#include "filters/RTFWriter.h"
#include "filters/TextConversion.h"

namespace mirabox {
namespace {

// Checks the RTF writer and reader against each other and the reader alone against hand-written
// RTF. A sample text using many attributes goes through the writer and back and must compare
// equal; tables of RTF strings pair input with the exact text expected, and with an error kind
// where the input is broken. RTFReader returns text and an optional error together, so a damaged
// document can still yield what was readable. Further tests cover the attachment callback and the
// limits on numbers, names, tab stops and nesting.
TextAttributes font(const std::string& family, double size, unsigned traits = 0) {
  TextAttributes a;
  a.font = Font(family, size, traits);
  return a;
}

// A text with every attribute the writer knows, in values RTF holds exactly.
AttributedString richSample() {
  AttributedString s;
  TextAttributes body = font("Helvetica", 12);
  s.appendString("Plain, ", body);
  s.appendString("bold", font("Helvetica", 12, Font::Bold));
  s.appendString(" and ", body);
  // 10.5 points is 21 half points, so it is exact although it is not a whole number.
  s.appendString("italic code", font("Courier", 10.5, Font::Italic));
  TextAttributes red = font("Times", 14);
  red.foregroundColor = Color(1, 0, 51 / 255.0);
  red.underlineStyle = 1;
  s.appendString(" red underlined\n", red);
  s.appendString("Centred caf\xc3\xa9 \xe2\x82\xac \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\n", body);
  TextAttributes marked = body;
  marked.backgroundColor = Color(0, 0, 1);
  marked.superscript = 1;
  marked.kern = 1.5;
  marked.baselineOffset = 3;
  // Backslash and braces are RTF syntax and must be escaped, and a tab has its own control word.
  s.appendString("escapes \\ { } \t tab", marked);
  // A line separator, a nonbreaking space and a control character must come back as themselves,
  // not as a new paragraph, a plain space or nothing.
  s.appendString("\xe2\x80\xa8line\xc2\xa0nbsp \x01 ctl\n", body);
  TextAttributes down = body;
  down.superscript = -1;
  down.baselineOffset = -2.5;
  s.appendString("indented, tabs", down);
  s.appendString("\nlast paragraph, no line feed", body);

  ParagraphStyle centred;
  centred.setAlignment(TextAlignment::Center);
  s.addParagraphStyleInRange(centred, s.paragraphRangeForRange(TextRange{30, 0}));
  ParagraphStyle indented;
  indented.setAlignment(TextAlignment::Right);
  indented.setHeadIndent(36);
  indented.setFirstLineHeadIndent(54);
  // A negative tail indent is measured from the right margin, a positive one, as in the justified
  // style below, from the left. Both signs have to survive.
  indented.setTailIndent(-18);
  // In twentieths of a point these are 720, 1450 and 2880, all whole numbers.
  indented.setTabStops({36, 72.5, 144});
  TextRange last = s.paragraphRangeForRange(TextRange{s.length() - 1, 0});
  // The last paragraph starts just after a line feed, so location - 1 is that line feed and
  // location - 2 the final letter of the paragraph before it.
  TextRange indentedRange = s.paragraphRangeForRange(TextRange{last.location - 2, 0});
  s.addParagraphStyleInRange(indented, indentedRange);
  ParagraphStyle justified;
  justified.setAlignment(TextAlignment::Justified);
  justified.setTailIndent(20);  // from the left margin
  s.addParagraphStyleInRange(justified, last);
  ParagraphStyle left;
  left.setAlignment(TextAlignment::Left);
  s.addParagraphStyleInRange(left, TextRange{0, 5});  // the first paragraph's first character decides
  // Paragraph properties hold for a whole paragraph in RTF. Giving every character of the first
  // one the same style lets it compare equal after reading.
  s.addParagraphStyleInRange(left, s.paragraphRangeForRange(TextRange{0, 0}));
  return s;
}

TEST(RTF, RoundTripKeepsEveryAttribute) {
  AttributedString original = richSample();
  std::string rtf = RTFWriter::write(original);
  // The loop variable is unsigned on purpose: where char is signed, a byte of 0x80 or more would
  // be negative and pass the check.
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80) << "the writer writes 7-bit RTF";
  RTFReadResult back = RTFReader::read(rtf);
  // The message is evaluated only when the check fails, that is when an error exists, so the
  // optional is not dereferenced while empty.
  ASSERT_FALSE(back.error) << back.error->message;
  EXPECT_EQ(back.text.string(), original.string());
  EXPECT_EQ(back.text.characters(), original.characters());
  // Comparing character by character before the whole text names the first index that differs and
  // prints the RTF.
  for (uint64_t i = 0; i < original.length(); ++i) {
    ASSERT_EQ(back.text.attributesAtIndex(i), original.attributesAtIndex(i)) << "at " << i << "\n" << rtf;
  }
  EXPECT_EQ(back.text, original);
  // Writing what was read gives the same RTF again.
  EXPECT_EQ(RTFWriter::write(back.text), rtf);
}

TEST(RTF, RoundTripOfARangeAndOfEmptyText) {
  AttributedString original = richSample();
  // Characters 3 to 22 read "in, bold and italic ", so the range begins inside one run, ends
  // inside another and contains no paragraph end.
  TextRange range{3, 20};
  RTFReadResult back = RTFReader::read(RTFWriter::write(original, range));
  EXPECT_EQ(back.text, original.attributedSubstringFromRange(range));
  // Empty text must still give a complete RTF document, since the reader reports an error for an
  // empty string.
  RTFReadResult empty = RTFReader::read(RTFWriter::write(AttributedString()));
  EXPECT_FALSE(empty.error);
  EXPECT_TRUE(empty.text.empty());
}

// In the source the bare character is at index 3. The real attachment before it is left out, so it
// comes back at 2, as an ordinary character with no attachment behind it.
TEST(RTF, PlainRTFLeavesAttachmentsOutAndKeepsABareAttachmentCharacter) {
  AttributedString s("a", font("Helvetica", 12));
  s.appendAttributedString(AttributedString::attributedStringWithAttachment(
      std::make_shared<TextAttachment>(FileWrapper::regularFileWithContents("x")), font("Helvetica", 12)));
  s.appendString(std::string("b") + AttributedString::attachmentString(), font("Helvetica", 12));
  RTFReadResult back = RTFReader::read(RTFWriter::write(s));
  EXPECT_EQ(back.text.string(), "ab" + AttributedString::attachmentString());
  EXPECT_FALSE(back.text.attributesAtIndex(2).attachment);
}

// The input is a std::string because the picture case contains a NUL byte, which a C string could
// not carry.
struct Fixture {
  const char* what;
  std::string rtf;
  std::string text;
};

TEST(RTF, ReadsWhatWordProcessorsWrite) {
  const Fixture fixtures[] = {
      {"a word processor's document with nested groups, fields and unknown words",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}"
       "{\\f1\\fmodern\\fprq1\\fcharset0 Courier New{\\*\\panose 02070309020205020404};}}\r\n"
       "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green77\\blue187;}\r\n"
       "{\\*\\generator Riched20 10.0.19041}{\\info{\\author Someone}{\\title Letter}}\\viewkind4\\uc1 \r\n"
       "\\pard\\sa200\\sl276\\slmult1\\f0\\fs22\\lang9 Hello \\b bold\\b0  and \\i italic\\i0 .\\par\r\n"
       "\\cf1 Red\\cf0  text, \\ul underlined\\ulnone , \\f1 code\\f0 .\\par\r\n"
       "\\pard\\qc\\sa200 Centred \\'e9t\\'e9 \\u8364? euro\\par\r\n"
       "{\\*\\unknowndestination skip me}{\\field{\\*\\fldinst{HYPERLINK \"http://x\"}}{\\fldrslt{link}}}"
       "\\emdash\\tab\\ldblquote q\\rdblquote\\par\r\n}\r\n\0",
       "Hello bold and italic.\nRed text, underlined, code.\nCentred \xc3\xa9t\xc3\xa9 \xe2\x82\xac euro\n"
       "link\xe2\x80\x94\t\xe2\x80\x9cq\xe2\x80\x9d\n"},
      {"a desktop editor's document with PostScript font names and an attachment placeholder",
       "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss"
       "\\fcharset0 Helvetica;\\f1\\fswiss\\fcharset0 Helvetica-Bold;}\n{\\colortbl;\\red255\\green255\\blue255;"
       "\\red0\\green0\\blue0;}\n{\\*\\expandedcolortbl;;\\cssrgb\\c0\\c0\\c0;}\n\\paperw11900\\paperh16840"
       "\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n\\pard\\tx566\\tx1133\\tx1700\\pardirnatural"
       "\\partightenfactor0\n\n\\f0\\fs24 \\cf2 Plain \\\n\\f1\\b Bold line\\\n\\pard\\tx566\\qr\\li720\\fi-360"
       "\\ri360\\partightenfactor0\n\\f0\\b0 \\cf2 right\n{{\\NeXTGraphic image.tiff \\width2400 \\height2400 "
       "\\appleattachmentpadding0 \\appleembedtype0 \\appleaqc\n}\xac}}",
       "Plain \nBold line\nright\xef\xbf\xbc"},
      {"a double-byte code page",
       "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fnil\\fcharset128 MS Mincho;}}\\f0 "
       "\\'82\\'a0\\'82\\'a2 \x82\xa4}",
       "\xe3\x81\x82\xe3\x81\x84 \xe3\x81\x86"},
      {"a font's code page inside a Latin document",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\f0 \\'e9 \\f1 \\'e9}",
       "\xc3\xa9 \xd0\xb9"},
      {"the Macintosh character set", "{\\rtf1\\mac \\'8e}", "\xc3\xa9"},
      {"fallback counts of \\uc",
       "{\\rtf1 \\uc2\\u8364\\'80\\'80 x\\uc0\\u8364 y{\\uc1\\u-4 x}z\\uc1\\u55357?\\u56832?}",
       "\xe2\x82\xac x\xe2\x82\xacy\xef\xbf\xbcz\xf0\x9f\x98\x80"},
      {"escaped symbols and nonbreaking characters", "{\\rtf1 a\\{b\\}c\\\\d\\~e\\-f\\_g}",
       "a{b}c\\d\xc2\xa0"
       "ef\xe2\x80\x91g"},
      {"binary picture data", "{\\rtf1 a{\\pict\\bin6 " + std::string("}{\\\x00\xff}", 6) + "}b}", "ab"},
      {"a byte-order mark and leading white space", "\xef\xbb\xbf \r\n{\\rtf1 ok}", "ok"},
  };
  // The failure text carries f.what, since all cases share these two lines.
  for (const auto& f : fixtures) {
    RTFReadResult r = RTFReader::read(f.rtf);
    EXPECT_FALSE(r.error) << f.what << ": " << r.error->message;
    EXPECT_EQ(r.text.string(), f.text) << f.what;
  }
}

// Distances are in twentieths of a point and \fs in half points. The text is "mono" at 0 to 3,
// "blue" at 4 to 7, the line feed at 8, "ps" at 9 and 10, and "plain" from 11.
TEST(RTF, AttributesOfAWordProcessorsDocument) {
  const char* rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fmodern\\fprq1 Lucida Console;}"
      "{\\f2\\fswiss Helvetica-BoldOblique;}}{\\colortbl;\\red0\\green0\\blue255;}"
      "\\pard\\qj\\li720\\fi360\\ri1440\\tx720\\tx2880 {\\f1\\fs20 mono}{\\cf1\\b blue}\\par"
      "{\\f2 ps}\\plain plain}";
  RTFReadResult r = RTFReader::read(rtf);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.text.string(), "monoblue\npsplain");
  const TextAttributes& mono = r.text.attributesAtIndex(0);
  // \fs20 is 10 points. Both words stand inside the group, so neither reaches the text after it.
  EXPECT_EQ(*mono.font, Font("Lucida Console", 10));
  EXPECT_TRUE(mono.font->isFixedPitch());
  ASSERT_TRUE(mono.paragraphStyle);
  EXPECT_EQ(mono.paragraphStyle->alignment(), TextAlignment::Justified);
  EXPECT_DOUBLE_EQ(mono.paragraphStyle->headIndent(), 36);
  // \li720 plus \fi360 is 1080, or 54 points. TextAttributes counts the first line from the
  // margin, not from the head indent.
  EXPECT_DOUBLE_EQ(mono.paragraphStyle->firstLineHeadIndent(), 54);  // \fi counts from \li
  // \ri1440 is 72 points in from the right margin, which is stored as a negative tail indent.
  EXPECT_DOUBLE_EQ(mono.paragraphStyle->tailIndent(), -72);
  EXPECT_EQ(mono.paragraphStyle->tabStops(), (std::vector<double>{36, 144}));
  EXPECT_EQ(r.text.attributesAtIndex(8).paragraphStyle, mono.paragraphStyle);  // the line feed too
  const TextAttributes& blue = r.text.attributesAtIndex(4);
  // The colour table begins with an empty entry before its first semicolon, so \cf1 is the blue
  // one and \cf0 the default.
  EXPECT_EQ(blue.foregroundColor, Color(0, 0, 1));
  // With the first group closed, the font is the one named by \deff0 and the size RTF's default of
  // 12 points.
  EXPECT_EQ(*blue.font, Font("Times New Roman", 12, Font::Bold));
  // The PostScript name is split into a family and traits, so it equals a font built from the
  // parts.
  EXPECT_EQ(*r.text.attributesAtIndex(9).font, Font("Helvetica", 12, Font::Bold | Font::Italic));
  EXPECT_EQ(*r.text.attributesAtIndex(12).font, Font("Times New Roman", 12));
  // \par keeps the paragraph properties; only \pard resets them.
  EXPECT_EQ(r.text.attributesAtIndex(12).paragraphStyle, mono.paragraphStyle);
}

TEST(RTF, AttachmentPlaceholdersAskTheResolver) {
  std::vector<std::string> asked;
  auto wrapper = FileWrapper::regularFileWithContents("png");
  // The callback records each name in order and answers for one of them. It holds references to
  // asked and wrapper, which therefore have to outlive the read.
  RTFReader::AttachmentResolver resolver = [&](const std::string& name) {
    asked.push_back(name);
    return name == "caf\xc3\xa9 1.png" ? wrapper : nullptr;
  };
  RTFReadResult r = RTFReader::read(
      "{\\rtf1 a{{\\NeXTGraphic caf\\'e9 1.png \\width640 \\height640}\\'ac}b"
      "{{\\NeXTGraphic ../missing \\width1}\xac}\xac}",
      resolver);
  ASSERT_FALSE(r.error);
  // Names arrive decoded to UTF-8, with the inner space kept and \width and \height cut off. The
  // reader passes ../missing on unchanged; judging a name is left to the resolver.
  EXPECT_EQ(asked, (std::vector<std::string>{"caf\xc3\xa9 1.png", "../missing"}));
  std::string fffc = AttributedString::attachmentString();
  // The placeholder byte is dropped both as \'ac and raw. The second raw one in a row follows no
  // attachment group, so it is text: 0xAC is the not sign, two bytes in UTF-8.
  EXPECT_EQ(r.text.string(), "a" + fffc + "b" + fffc + "\xc2\xac");  // only the placeholder right after is dropped
  EXPECT_EQ(r.text.attributesAtIndex(1).attachment->fileWrapper(), wrapper);
  ASSERT_TRUE(r.text.attributesAtIndex(3).attachment);
  EXPECT_FALSE(r.text.attributesAtIndex(3).attachment->fileWrapper());
  EXPECT_FALSE(r.text.attributesAtIndex(2).attachment);
}

// Without an error kind the input must read without complaint. The text is checked in either case,
// because an error does not discard what was read.
struct Malformed {
  const char* what;
  std::string rtf;
  std::optional<RTFError::Kind> error;
  std::string text;
};

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Some inputs are broken in two ways, such as a cut escape in a group left open; the table expects
// the problem met first. Undecodable escapes lose only their \' and keep the characters after it,
// so \'zz gives zz. In \li- x no digit follows the minus, so the word ends before it and "- x" is
// text. The 100000 nested groups would exhaust the stack of a reader that called itself for each
// one.
TEST(RTF, MalformedInputGivesAnErrorOrTheTextThatCouldBeRead) {
  const Malformed cases[] = {
      {"empty", "", RTFError::Kind::NotRTF, ""},
      {"plain text", "hello", RTFError::Kind::NotRTF, ""},
      {"almost RTF", "{\\rtfx hello}", RTFError::Kind::NotRTF, ""},
      {"groups left open", "{\\rtf1 unbalanced {\\b bold", RTFError::Kind::UnbalancedGroups, "unbalanced bold"},
      {"a closing brace too many", "{\\rtf1 extra}}", RTFError::Kind::UnbalancedGroups, "extra"},
      {"trailing white space and NUL", std::string("{\\rtf1 fine}\r\n\0\0", 16), std::nullopt, "fine"},
      {"truncated hexadecimal escape", "{\\rtf1 bad \\'4", RTFError::Kind::MalformedEscape, "bad 4"},
      {"non-hexadecimal escape", "{\\rtf1 bad \\'zz end}", RTFError::Kind::MalformedEscape, "bad zz end"},
      {"backslash at the end", "{\\rtf1 abc\\", RTFError::Kind::MalformedEscape, "abc"},
      {"deep nesting", "{\\rtf1 " + repeated("{", 100000) + "deep" + repeated("}", 100000) + "}",
       RTFError::Kind::NestingTooDeep, "deep"},
      {"deep nesting left open", "{\\rtf1 " + repeated("{\\b ", 50000) + "x", RTFError::Kind::NestingTooDeep, "x"},
      {"closing braces only", "{\\rtf1 a" + repeated("}", 1000), RTFError::Kind::UnbalancedGroups, "a"},
      {"unicode at the end", "{\\rtf1 \\u", RTFError::Kind::UnbalancedGroups, ""},
      {"a minus without digits", "{\\rtf1 \\li- x}", std::nullopt, "- x"},
  };
  for (const auto& c : cases) {
    RTFReadResult r = RTFReader::read(c.rtf);
    if (c.error) {
      // This has to be fatal, since the next line reads the error's kind.
      ASSERT_TRUE(r.error) << c.what;
      EXPECT_EQ(r.error->kind, *c.error) << c.what << ": " << r.error->message;
    } else {
      EXPECT_FALSE(r.error) << c.what << ": " << r.error->message;
    }
    EXPECT_EQ(r.text.string(), c.text) << c.what;
  }
}

TEST(RTF, HugeNumbersAreClamped) {
  RTFReadResult r = RTFReader::read(
      "{\\rtf1{\\colortbl;\\red99999999999999\\green-5\\blue300;}\\fs99999999999999999999\\cf1 big"
      "\\fs-7 \\f-99999999999 \\li99999999999\\fi-99999999999\\tx-1\\tx99999999999999 x\\u99999999999 y"
      "\\u-99999999999 z\\expndtw2147483647 k\\up99999999 u\\uc-5\\u65 A\\uc99999999\\u66 BBBBBBBBBBBBBBBBBBBB\\par}");
  ASSERT_FALSE(r.error);
  const TextAttributes& big = r.text.attributesAtIndex(0);
  EXPECT_EQ(big.font->pointSize(), 1638);
  // Red is clamped to 255, green from -5 to 0 and blue from 300 to 255, which gives full red and
  // blue.
  EXPECT_EQ(big.foregroundColor, Color(1, 0, 1));
  EXPECT_LE(r.text.attributesAtIndex(3).font->pointSize(), 1638);
  EXPECT_EQ(r.text.string().substr(0, 4), "bigx");
  std::string text = r.text.string();
  EXPECT_NE(text.find("\xef\xbf\xbd"), std::string::npos);
  EXPECT_NE(text.find("A"), std::string::npos);
  EXPECT_EQ(text.find("BBBBBBBBBBBBBBBBBB"), std::string::npos);  // \uc is capped at 16, so some are dropped
}

TEST(RTF, ManyTabStopsAndLongNamesStayBounded) {
  // The 300 nested groups are ordinary depth and must read without error, unlike the 100000 in the
  // malformed table. The name and the tab stops exceed their limits and are cut without an error.
  std::string rtf = "{\\rtf1{\\fonttbl{\\f0 " + repeated("N", 100000) + ";}}" + repeated("\\tx10", 100000) +
                    repeated("{", 300) + "x" + repeated("}", 300) + "\\par}";
  RTFReadResult r = RTFReader::read(rtf);
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.text.string(), "x\n");
  EXPECT_LE(r.text.attributesAtIndex(0).font->familyName().size(), 1024u);
  EXPECT_LE(r.text.attributesAtIndex(0).paragraphStyle->tabStops().size(), 256u);
}

}  // namespace
}  // namespace mirabox
