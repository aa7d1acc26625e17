// The text view the mail code works with, without a window: an attributed
// text storage, the rich-text and graphics flags, the font, the selection
// and the typing attributes, reading and writing RTFD, and the RTFD data of
// a range. The filters edit a view handed to them (the representation of a
// message); the windows show a view's storage. The storage belongs to the
// view; textStorage() lends it.
//
// Edits made through the view's own operations are announced to the
// will-edit handler, after the storage has changed and before anything else
// uses it, with the edited mask and the edited range (for an attribute
// change the range of that change). Edits made on textStorage() directly
// are not announced.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "filters/AttributedString.h"

namespace mirabox {

class TextView {
 public:
  enum EditedMask : unsigned { EditedAttributes = 1, EditedCharacters = 2 };
  using WillEditHandler = std::function<void(unsigned mask, TextRange range)>;

  TextView();
  // An off-screen scratch view: empty, rich, graphics allowed, in the
  // `FixedWidthFont` default (else Courier 12).
  static std::unique_ptr<TextView> temporaryTextView();

  AttributedString& textStorage() { return _storage; }
  const AttributedString& textStorage() const { return _storage; }

  std::string string() const { return _storage.string(); }
  // The whole text replaced by plain text in the typing attributes.
  void setString(std::string_view utf8);
  // Plain text takes the attributes at the insertion point (the typing
  // attributes in an empty view); in a plain view attributed text is
  // inserted as plain text.
  void replaceCharactersInRangeWithString(TextRange range, std::string_view utf8);
  void replaceCharactersInRangeWithAttributedString(TextRange range, const AttributedString& text);
  // False, leaving the text as it was, when the data is not RTF (RTFD).
  bool replaceCharactersInRangeWithRTF(TextRange range, std::string_view rtf);
  bool replaceCharactersInRangeWithRTFD(TextRange range, std::string_view rtfdData);
  std::string RTFFromRange(TextRange range) const;
  // Empty when an attachment's file cannot be read.
  std::string RTFDFromRange(TextRange range) const;

  const Font& font() const { return _font; }
  // The whole text and the typing attributes get the font.
  void setFont(const Font& font);
  void setFontInRange(const Font& font, TextRange range);
  // The paragraphs the range touches get the alignment.
  void setAlignmentInRange(TextAlignment alignment, TextRange range);
  // No colour (nullopt) removes the foreground colour.
  void setTextColorInRange(const std::optional<Color>& color, TextRange range);

  bool isRichText() const { return _richText; }
  // Making a view plain gives the whole text the typing attributes, without
  // attachments.
  void setRichText(bool rich);
  bool importsGraphics() const { return _importsGraphics; }
  void setImportsGraphics(bool imports) { _importsGraphics = imports; }

  // Reads an RTFD directory (or an RTF file) in place of the whole text and
  // makes the view rich; false, leaving the text as it was, on failure.
  bool readRTFDFromFile(const std::string& path, std::string* error = nullptr);
  // Writes the whole text as an RTFD directory; replaces what is at path.
  bool writeRTFDToFile(const std::string& path, std::string* error = nullptr) const;

  TextRange selectedRange() const { return _selection; }
  void setSelectedRange(TextRange range);
  const TextAttributes& typingAttributes() const { return _typingAttributes; }
  void setTypingAttributes(const TextAttributes& attributes) { _typingAttributes = attributes; }
  // Nothing to scroll without a window; the desktop view does it.
  void scrollRangeToVisible(TextRange) {}

  void setWillEditHandler(WillEditHandler handler) { _willEdit = std::move(handler); }

 private:
  void didEdit(unsigned mask, TextRange range, int64_t delta, uint64_t editLocation);

  AttributedString _storage;
  Font _font;
  TextAttributes _typingAttributes;
  bool _richText = true;
  bool _importsGraphics = false;
  TextRange _selection;
  WillEditHandler _willEdit;
};

}  // namespace mirabox
