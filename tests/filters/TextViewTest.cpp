// The window-less text view: typing attributes, plain and rich views,
// paragraph-wide alignment, the selection and the will-edit announcements.
#include <gtest/gtest.h>

#include "filters/TextView.h"

namespace mirabox {
namespace {

// Drives a TextView by its editing calls and checks the outcome in its textStorage. The first test
// also records each will-edit call as an Edit, so that the order, kind and range of the
// announcements can be compared as one list. The others follow what an edit does beyond the range
// it was given: alignment spreads to the paragraph, plain mode strips what comes in, and the
// selection moves along.
struct Edit {
  unsigned mask;
  TextRange range;
  bool operator==(const Edit&) const = default;
};

TEST(TextView, EditsTakeTheRightAttributesAndAreAnnounced) {
  TextView view;
  std::vector<Edit> edits;
  view.setWillEditHandler([&](unsigned mask, TextRange range) { edits.push_back({mask, range}); });
  Font courier("Courier", 12);
  view.setFont(courier);
  view.replaceCharactersInRangeWithString(TextRange{0, 0}, "hello");  // an empty view: typing attributes
  EXPECT_EQ(view.textStorage().attributesAtIndex(0).font, courier);
  view.setFontInRange(Font("Times", 14), TextRange{0, 2});
  // The text becomes "hXYello". Index 2 is the new Y, which takes Times from the "h" before it and
  // not the view's Courier.
  view.replaceCharactersInRangeWithString(TextRange{1, 0}, "XY");  // the character before: Times
  EXPECT_EQ(view.textStorage().attributesAtIndex(2).font, Font("Times", 14));
  view.setTextColorInRange(Color::redColor(), TextRange{0, 1});
  view.setTextColorInRange(std::nullopt, TextRange{0, 1});
  EXPECT_FALSE(view.textStorage().attributesAtIndex(0).foregroundColor);
  // An insertion is announced with the length of the new text, {1, 2}, not the empty range it
  // replaced. Removing a colour counts as an attribute edit just as setting one does. The setFont
  // call on the empty view adds no entry.
  EXPECT_EQ(edits, (std::vector<Edit>{{TextView::EditedCharacters, {0, 5}},
                                      {TextView::EditedAttributes, {0, 2}},
                                      {TextView::EditedCharacters, {1, 2}},
                                      {TextView::EditedAttributes, {0, 1}},
                                      {TextView::EditedAttributes, {0, 1}}}));
  // Edits on the storage itself are not announced.
  view.textStorage().deleteCharactersInRange(TextRange{0, 1});
  EXPECT_EQ(edits.size(), 5u);
}

TEST(TextView, AlignmentCoversWholeParagraphs) {
  TextView view;
  view.setString("first line\nsecond line\nthird");
  // The second paragraph runs from 11 to 22, its newline included, so this single character at 14
  // aligns all of it and leaves 10 and 23 alone.
  view.setAlignmentInRange(TextAlignment::Right, TextRange{14, 1});
  const AttributedString& s = view.textStorage();
  EXPECT_FALSE(s.attributesAtIndex(10).paragraphStyle);
  EXPECT_EQ(s.attributesAtIndex(11).paragraphStyle->alignment(), TextAlignment::Right);
  EXPECT_EQ(s.attributesAtIndex(22).paragraphStyle->alignment(), TextAlignment::Right);
  EXPECT_FALSE(s.attributesAtIndex(23).paragraphStyle);
}

TEST(TextView, PlainViewsHoldUniformPlainText) {
  TextView view;
  view.setFont(Font("Courier", 12));
  view.setString("x");
  TextAttributes bold;
  bold.font = Font("Helvetica", 18, Font::Bold);
  AttributedString rich("rich", bold);
  rich.appendAttributedString(AttributedString::attributedStringWithAttachment(
      std::make_shared<TextAttachment>(FileWrapper::regularFileWithContents("a")), bold));
  view.replaceCharactersInRangeWithAttributedString(TextRange{1, 0}, rich);
  EXPECT_TRUE(view.textStorage().isRichText());
  // Switching to plain also changes text already there: the runs merge into one and the attachment
  // goes.
  view.setRichText(false);
  EXPECT_FALSE(view.textStorage().isRichText());
  EXPECT_EQ(view.textStorage().runCount(), 1u);
  EXPECT_FALSE(view.textStorage().containsFileWrappers());
  // In a plain view the same insertion takes the view's font, and its attachment is dropped on the
  // way in.
  view.replaceCharactersInRangeWithAttributedString(TextRange{0, 0}, rich);
  EXPECT_EQ(view.textStorage().attributesAtIndex(0).font, Font("Courier", 12));
  EXPECT_FALSE(view.textStorage().containsFileWrappers());
}

TEST(TextView, SelectionFollowsEditsAndStaysInsideTheText) {
  TextView view;
  view.setString("abcdef");
  // Only two characters follow index 4, so the length is clipped from 10 to 2.
  view.setSelectedRange(TextRange{4, 10});
  EXPECT_EQ(view.selectedRange(), (TextRange{4, 2}));
  view.replaceCharactersInRangeWithString(TextRange{0, 0}, "12");
  EXPECT_EQ(view.selectedRange(), (TextRange{6, 2}));
  // The text is now 8 long, so this removes all of it and the selection collapses to the start.
  view.replaceCharactersInRangeWithString(TextRange{0, 8}, "");
  EXPECT_EQ(view.selectedRange(), (TextRange{0, 0}));
}

}  // namespace
}  // namespace mirabox
