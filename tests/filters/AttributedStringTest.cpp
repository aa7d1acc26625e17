// The attributed-text model: UTF-16 positions, runs, editing, attribute
// changes and the operations the mail code adds (rich-text test, file
// wrapper test, attachment replacement).
#include <gtest/gtest.h>

#include "filters/AttributedString.h"
#include "filters/TextConversion.h"
#include "foundation/TQException.h"

namespace mirabox {
namespace {

TextAttributes withFont(const Font& f) {
  TextAttributes a;
  a.font = f;
  return a;
}

// The attachment holds a regular file wrapper, unlike a bare std::make_shared<TextAttachment>(),
// which has none. The replacement test below depends on that difference to tell files from
// buttons.
std::shared_ptr<TextAttachment> fileAttachment(const std::string& name, const std::string& contents = "data") {
  auto w = FileWrapper::regularFileWithContents(contents);
  w->setPreferredFilename(name);
  return std::make_shared<TextAttachment>(w);
}

TEST(AttributedString, PositionsCountUTF16CodeUnits) {
  // "é" is one unit, the clef (U+1D11E) two, the attachment character one.
  AttributedString s(std::string("a\xc3\xa9\xf0\x9d\x84\x9e\n") + AttributedString::attachmentString());
  // The positions are a at 0, é at 1, the clef's two surrogates at 2 and 3, the newline at 4 and
  // the attachment character at 5, so the length is 6 although the UTF-8 form has more bytes.
  EXPECT_EQ(s.length(), 6u);
  EXPECT_EQ(s.characters()[2], 0xD834);
  EXPECT_EQ(s.characters()[5], AttributedString::kAttachmentCharacter);
  EXPECT_EQ(s.stringInRange(TextRange{2, 2}), "\xf0\x9d\x84\x9e");
  // The length computed from the UTF-8 text has to agree with the stored one, because callers mix
  // both kinds of count when they build ranges.
  EXPECT_EQ(TextConversion::utf16Length(s.string()), s.length());
  // A range that splits the pair converts its lone half to U+FFFD.
  EXPECT_EQ(s.stringInRange(TextRange{2, 1}), "\xef\xbf\xbd");
  EXPECT_EQ(AttributedString::attachmentString(), "\xef\xbf\xbc");
}

TEST(AttributedString, RunsAreCoalescedAndEffectiveRangesReported) {
  Font helvetica, courier("Courier", 12);
  AttributedString s("hello world", withFont(helvetica));
  // The range covers "world", units 6 to 10, which splits the single Helvetica run in two.
  s.addFontInRange(courier, TextRange{6, 5});
  EXPECT_EQ(s.runCount(), 2u);
  TextRange r;
  EXPECT_EQ(s.attributesAtIndex(7, &r).font, courier);
  EXPECT_EQ(r, (TextRange{6, 5}));
  // The Courier run is {6, 5}, but the limit {0, 8} ends before unit 8, so the reported range is
  // cut to units 6 and 7.
  s.attributesAtIndexLongestEffectiveRangeInRange(7, &r, TextRange{0, 8});
  EXPECT_EQ(r, (TextRange{6, 2}));
  // Setting the same font back merges the runs again.
  s.addFontInRange(helvetica, TextRange{6, 5});
  EXPECT_EQ(s.runCount(), 1u);
  s.attributesAtIndex(3, &r);
  EXPECT_EQ(r, (TextRange{0, 11}));

  std::vector<TextRange> seen;
  // Bold on units 2 to 4 gives runs {0, 2}, {2, 3} and {5, 6}. Enumerating {1, 6}, units 1 to 6,
  // clips the first and last of them to {1, 1} and {5, 2}, so a callback never sees a position
  // outside the range asked for.
  s.applyFontTraitsInRange(Font::Bold, TextRange{2, 3});
  s.enumerateRuns(TextRange{1, 6}, [&](TextRange run, const TextAttributes&) { seen.push_back(run); });
  EXPECT_EQ(seen, (std::vector<TextRange>{{1, 1}, {2, 3}, {5, 2}}));
}

TEST(AttributedString, InsertedPlainTextTakesTheAttributesAtTheInsertionPoint) {
  Font a("Times", 12), b("Courier", 10);
  AttributedString s("ab", withFont(a));
  s.addFontInRange(b, TextRange{1, 1});
  // Position 2 equals the length, so there is no character there to copy from and the one before
  // the insertion point supplies the font.
  s.replaceCharactersInRangeWithString(TextRange{2, 0}, "c");  // after "b": b's font
  EXPECT_EQ(s.attributesAtIndex(2).font, b);
  s.replaceCharactersInRangeWithString(TextRange{0, 0}, "z");  // at the start: the first character's
  EXPECT_EQ(s.attributesAtIndex(0).font, a);
  // The string is "zabc" by now, so {2, 2} covers "bc". A replacement takes the attributes of the
  // first character it replaces, not of the character before the range, which would be "a" with
  // font a.
  s.replaceCharactersInRangeWithString(TextRange{2, 2}, "xy");  // over "bc": the first replaced one's
  EXPECT_EQ(s.string(), "zaxy");
  EXPECT_EQ(s.attributesAtIndex(3).font, b);

  // Text typed after an attachment does not become an attachment.
  AttributedString t = AttributedString::attributedStringWithAttachment(fileAttachment("x"), withFont(a));
  // The attachment is an attribute of the character at 0. The inserted text inherits that
  // character's font, but the attachment has to be left out, or each typed letter would refer to
  // the file as well.
  t.replaceCharactersInRangeWithString(TextRange{1, 0}, "after");
  EXPECT_TRUE(t.attributesAtIndex(0).attachment);
  EXPECT_FALSE(t.attributesAtIndex(1).attachment);
  EXPECT_EQ(t.attributesAtIndex(1).font, a);
}

TEST(AttributedString, EditsKeepRunsConsistent) {
  Font f1("Times", 12), f2("Courier", 12), f3("Helvetica", 14);
  AttributedString s;
  s.appendString("one ", withFont(f1));
  s.appendString("two ", withFont(f2));
  s.appendString("three", withFont(f3));
  EXPECT_EQ(s.runCount(), 3u);
  // The text is "one two three", with runs at 0, 4 and 8. Units 2 to 9 go, which shortens the
  // first run to "on", removes the second completely and leaves "ree" of the third. The run count
  // therefore drops to 2, with no empty run left behind.
  s.deleteCharactersInRange(TextRange{2, 8});  // "on" + "ree"
  EXPECT_EQ(s.string(), "onree");
  EXPECT_EQ(s.runCount(), 2u);
  EXPECT_EQ(s.attributesAtIndex(2).font, f3);
  AttributedString middle("MID", withFont(f2));
  // Position 2 is the border between the two runs. The inserted text brings its own attributes
  // here, unlike a plain string, which would take those of its surroundings.
  s.insertAttributedStringAtIndex(middle, 2);
  EXPECT_EQ(s.string(), "onMIDree");
  EXPECT_EQ(s.attributesAtIndex(4).font, f2);
  // Units 1 to 5 cut into the first and last runs, so the substring holds "n", "MID" and "r" as
  // three runs with positions counted from 0.
  AttributedString sub = s.attributedSubstringFromRange(TextRange{1, 5});
  EXPECT_EQ(sub.string(), "nMIDr");
  EXPECT_EQ(sub.runCount(), 3u);
  s.deleteCharactersInRange(s.fullRange());
  EXPECT_TRUE(s.empty());
  // An empty string has no runs at all, not one of length 0. Appending to it next checks that text
  // can be added from that state.
  EXPECT_EQ(s.runCount(), 0u);
  s.appendAttributedString(sub);
  EXPECT_EQ(s, sub);
  // Source and target are the same object, so the replacement must not read from the source after
  // it has begun to remove the target's text.
  s.replaceCharactersInRangeWithAttributedString(s.fullRange(), s);  // itself
  EXPECT_EQ(s, sub);
}

TEST(AttributedString, OutOfRangeRaisesRangeException) {
  AttributedString s("abc");
  try {
    s.attributesAtIndex(3);
    // Without this, a call that returned normally would skip the catch block and the test would
    // pass.
    FAIL();
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kRangeException);
    EXPECT_EQ(e.reason(), "AttributedString attributesAtIndex: index (3) beyond bounds (3)");
  }
  // The start is inside the text but the end, 2 + 2 = 4, lies past the length of 3.
  EXPECT_THROW(s.deleteCharactersInRange(TextRange{2, 2}), tq::TQException);
  // The sum of location and length wraps around to 1 in 64 bits, so a check that only compares the
  // sum with the length would accept this range.
  EXPECT_THROW(s.replaceCharactersInRangeWithString(TextRange{UINT64_MAX, 2}, "x"), tq::TQException);
  // An empty range at the very end is valid for editing, since that is how text is appended,
  // although index 3 is out of bounds for reading attributes.
  EXPECT_NO_THROW(s.replaceCharactersInRangeWithString(TextRange{3, 0}, "x"));
}

TEST(AttributedString, ParagraphRangesAndAlignment) {
  AttributedString s("one\ntwo\nthree");
  // The paragraphs are {0, 4}, {4, 4} and {8, 5}, each newline belonging to the paragraph it ends.
  // An empty range still yields the paragraph it stands in.
  EXPECT_EQ(s.paragraphRangeForRange(TextRange{5, 0}), (TextRange{4, 4}));
  // Units 2 to 4 touch the first two paragraphs, so the result joins both: 4 + 4 = 8 units.
  EXPECT_EQ(s.paragraphRangeForRange(TextRange{2, 3}), (TextRange{0, 8}));
  EXPECT_EQ(s.paragraphRangeForRange(TextRange{9, 1}), (TextRange{8, 5}));
  // A range that ends just after a newline does not draw in the paragraph that follows.
  EXPECT_EQ(s.paragraphRangeForRange(TextRange{0, 4}), (TextRange{0, 4}));
  s.setAlignmentInRange(TextAlignment::Center, TextRange{4, 4});
  EXPECT_EQ(s.attributesAtIndex(5).paragraphStyle->alignment(), TextAlignment::Center);
  // Setting the alignment on text without a paragraph style must start from the default style, so
  // the default tab stops are kept.
  EXPECT_EQ(s.attributesAtIndex(5).paragraphStyle->tabStops(), ParagraphStyle::defaultTabStops());
  EXPECT_FALSE(s.attributesAtIndex(0).paragraphStyle);
}

TEST(AttributedString, RichTextTest) {
  Font helvetica;
  TextAttributes plain = withFont(helvetica);
  struct Case {
    const char* what;
    std::function<void(AttributedString&)> change;
    bool rich;
  } cases[] = {
      {"plain text in one font", [](AttributedString&) {}, false},
      {"the default paragraph style set explicitly",
       [](AttributedString& s) {
         // The style object is present but equal to the default, so the test for rich text has to
         // compare styles and not merely look for one.
         s.addParagraphStyleInRange(ParagraphStyle(), TextRange{0, 3});
       },
       false},
      {"a second font",
       [](AttributedString& s) {
         s.addFontInRange(Font("Courier", 12), TextRange{2, 2});
       },
       true},
      {"a bold run",
       [](AttributedString& s) {
         s.applyFontTraitsInRange(Font::Bold, TextRange{0, 1});
       },
       true},
      {"a colour, even black",
       [](AttributedString& s) {
         // Here presence alone counts: a colour that would look like ordinary text still makes the
         // string rich.
         s.addForegroundColorInRange(Color::blackColor(), TextRange{1, 1});
       },
       true},
      {"an underline",
       [](AttributedString& s) {
         s.addUnderlineStyleInRange(1, TextRange{1, 1});
       },
       true},
      {"underline style 0",
       [](AttributedString& s) {
         s.addUnderlineStyleInRange(0, TextRange{1, 1});
       },
       false},
      {"centred",
       [](AttributedString& s) {
         s.setAlignmentInRange(TextAlignment::Center, TextRange{0, 9});
       },
       true},
      {"superscript",
       [](AttributedString& s) {
         s.modifyAttributesInRange(TextRange{0, 1}, [](TextAttributes& a) { a.superscript = 1; });
       },
       true},
      {"kerning",
       [](AttributedString& s) {
         s.modifyAttributesInRange(TextRange{0, 1}, [](TextAttributes& a) { a.kern = 1.5; });
       },
       true},
      {"an attachment",
       [](AttributedString& s) {
         s.replaceCharactersInRangeWithAttributedString(
             TextRange{4, 0}, AttributedString::attributedStringWithAttachment(std::make_shared<TextAttachment>(),
                                                                               withFont(Font::defaultFont())));
       },
       true},
  };
  // A fresh string for each case keeps one change from influencing the next result.
  for (const auto& c : cases) {
    AttributedString s("plain text", plain);
    c.change(s);
    EXPECT_EQ(s.isRichText(), c.rich) << c.what;
  }
  AttributedString s("ab", plain);
  s.addUnderlineStyleInRange(1, TextRange{1, 1});
  // Only unit 1 is underlined, so the answer depends on whether the range includes it.
  EXPECT_FALSE(s.isRichTextInRange(TextRange{0, 1}));
  EXPECT_TRUE(s.isRichTextInRange(TextRange{0, 2}));
  EXPECT_FALSE(s.isRichTextInRange(TextRange{1, 0}));  // an empty range is not rich
  EXPECT_FALSE(AttributedString().isRichText());
}

TEST(AttributedString, AttachmentReplacement) {
  Font f("Times", 13);
  auto withWrapper = fileAttachment("a.txt");
  auto button = std::make_shared<TextAttachment>();  // a cell, no file wrapper
  // The string becomes "x", the file, "y", the button, "z". All parts share one font, so only the
  // attachments separate the runs.
  AttributedString s("x", withFont(f));
  s.appendAttributedString(AttributedString::attributedStringWithAttachment(withWrapper, withFont(f)));
  s.appendString("y", withFont(f));
  s.appendAttributedString(AttributedString::attributedStringWithAttachment(button, withFont(f)));
  s.appendString("z", withFont(f));
  EXPECT_TRUE(s.containsFileWrappers());
  EXPECT_EQ(s.length(), 5u);

  AttributedString nonFile = s.attributedStringByReplacingNonFileWrapperAttachmentsWithString("[button]");
  EXPECT_EQ(nonFile.string(), "x" + AttributedString::attachmentString() + "y[button]z");
  EXPECT_TRUE(nonFile.containsFileWrappers());
  // The replaced string reads "x", the file at 1, "y" at 2 and "[button]" from 3, so index 4 falls
  // inside the replacement. It keeps the font of the attachment character but not the attachment.
  EXPECT_FALSE(nonFile.attributesAtIndex(4).attachment);
  EXPECT_EQ(nonFile.attributesAtIndex(4).font, f);

  AttributedString all = s.attributedStringByReplacingAttachmentsWithString(" ");
  EXPECT_EQ(all.string(), "x y z");
  EXPECT_FALSE(all.containsFileWrappers());
  EXPECT_EQ(all.runCount(), 1u);  // the replacements merge with their neighbours

  AttributedString copy = s;
  copy.deleteAttachmentCharacters();
  EXPECT_EQ(copy.string(), "xyz");
  copy = s;
  // An empty replacement removes just the button, 5 - 1 = 4 units, and leaves the file for the
  // next call to replace.
  copy.replaceNonFileWrapperAttachmentCharactersWithString("");
  EXPECT_EQ(copy.length(), 4u);
  copy.replaceAttachmentCharactersWithString("[An attachment was originally included here]");
  EXPECT_EQ(copy.string(), "x[An attachment was originally included here]yz");
  // The original is untouched by the copying forms.
  EXPECT_EQ(s.length(), 5u);
  // The pointers are compared, so this also shows that the original still refers to the very same
  // attachment object.
  EXPECT_EQ(s.attributesAtIndex(1).attachment, withWrapper);
}

TEST(Font, TraitsConversionsAndWidths) {
  Font courier("Courier", 12);
  EXPECT_TRUE(courier.isFixedPitch());
  EXPECT_FALSE(Font("Helvetica", 12).isFixedPitch());
  EXPECT_TRUE(Font("DejaVu Sans Mono", 10).isFixedPitch());
  // At 12 points this is 0.6 of the size, and "iiii" below gives four times the same width because
  // the pitch is fixed.
  EXPECT_DOUBLE_EQ(courier.widthOfString(std::string_view("W")), 7.2);
  EXPECT_DOUBLE_EQ(courier.widthOfString(std::string_view("iiii")), 4 * 7.2);
  EXPECT_LT(Font().widthOfString(std::string_view("iiii")), Font().widthOfString(std::string_view("WWWW")));
  // The default font is proportional, so asking for the fixed-pitch trait has to change the family
  // as well.
  EXPECT_EQ(Font().fontWithTrait(Font::FixedPitch).familyName(), "Courier");
  EXPECT_EQ(courier.fontWithTrait(Font::Bold).traits(), Font::Bold | Font::FixedPitch);
  EXPECT_EQ(courier.fontWithFamily("Times").isFixedPitch(), false);
  EXPECT_DOUBLE_EQ(courier.fontWithSize(14).pointSize(), 14);
  EXPECT_TRUE(courier.fontWithTrait(Font::Italic).fontWithSize(9).isItalic());
  EXPECT_EQ(courier.description(), "Courier 12.0");
  // The family may contain spaces, so only the last word is the size. With no size, or one that is
  // not a number, the result is empty.
  EXPECT_EQ(Font::fontWithDescription("Times New Roman 13.5"), Font("Times New Roman", 13.5));
  EXPECT_FALSE(Font::fontWithDescription("Courier"));
  EXPECT_FALSE(Font::fontWithDescription("Courier big"));
}

TEST(ParagraphStyle, DefaultStyleWithFont) {
  ParagraphStyle def = ParagraphStyle::defaultParagraphStyle();
  EXPECT_EQ(def.alignment(), TextAlignment::Natural);
  ASSERT_EQ(def.tabStops().size(), 12u);
  EXPECT_DOUBLE_EQ(def.tabStops()[0], 28);
  // A proportional font keeps the default tab stops, while a fixed-pitch one gets stops derived
  // from its character width: 8 * 7.2 = 57.6 for Courier 12.
  EXPECT_EQ(ParagraphStyle::defaultParagraphStyleWithFont(Font("Helvetica", 12)), def);
  ParagraphStyle fixed = ParagraphStyle::defaultParagraphStyleWithFont(Font("Courier", 12));
  ASSERT_EQ(fixed.tabStops().size(), 20u);
  EXPECT_DOUBLE_EQ(fixed.tabStops()[0], 57.6);  // 8 widths of "W"
  EXPECT_DOUBLE_EQ(fixed.tabStops()[19], 20 * 57.6);
  EXPECT_FALSE(fixed.isDefault());
}

TEST(Color, NamesAndComponents) {
  EXPECT_EQ(Color::colorWithName("ReD"), Color(1, 0, 0));
  EXPECT_EQ(Color::colorWithName("magenta"), Color(1, 0, 1));
  EXPECT_FALSE(Color::colorWithName("mauve"));
  // Components are clamped to the range 0 to 1, so 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(Color::colorWithCalibratedRGBA(2, -1, 0.5, 1), Color(1, 0, 0.5));
  EXPECT_EQ(Color(0, 0, 0, 1).description(), "0.000000 0.000000 0.000000 1.000000");
}

}  // namespace
}  // namespace mirabox
