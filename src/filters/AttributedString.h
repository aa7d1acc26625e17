// Attributed text: characters with runs of attributes (font, colour,
// underline, paragraph style, attachment and the rarer ones of
// TextAttributes). The text model of displayed and composed messages; a
// plain value that shares only its attachments.
//
// Positions. Every index, length and range counts UTF-16 code units, the
// unit the desktop text view (QTextDocument) counts in: a character outside
// the Basic Multilingual Plane is two positions, a line feed (the paragraph
// separator) and the attachment character U+FFFC are one each. The text is
// stored as UTF-16, so positions here and in the view map one to one.
// string() and the other UTF-8 accessors convert at the boundary; a lone
// surrogate there becomes U+FFFD.
//
// Runs are kept coalesced: two neighbouring runs never have equal
// attributes, so the effective range of an index is also its longest
// effective range. Out-of-range indices raise NSRangeException.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filters/TextAttributes.h"
#include "filters/TextRange.h"

namespace mirabox {

class AttributedString {
 public:
  static constexpr char16_t kAttachmentCharacter = 0xFFFC;
  // The one-character string U+FFFC (UTF-8), built once.
  static const std::string& attachmentString();

  AttributedString() = default;
  explicit AttributedString(std::string_view utf8, const TextAttributes& attributes = {});
  explicit AttributedString(std::u16string_view text, const TextAttributes& attributes = {});
  // The attachment character carrying the attachment, in the attributes.
  static AttributedString attributedStringWithAttachment(std::shared_ptr<TextAttachment> attachment,
                                                         const TextAttributes& attributes = {});

  uint64_t length() const { return _text.size(); }
  bool empty() const { return _text.empty(); }
  const std::u16string& characters() const { return _text; }
  std::string string() const;
  std::string stringInRange(TextRange range) const;
  TextRange fullRange() const { return TextRange{0, length()}; }

  // Attributes of the character at index, and the run around it.
  const TextAttributes& attributesAtIndex(uint64_t index, TextRange* effectiveRange = nullptr) const;
  // The same, the run clipped to rangeLimit.
  const TextAttributes& attributesAtIndexLongestEffectiveRangeInRange(uint64_t index, TextRange* longestRange,
                                                                      TextRange rangeLimit) const;
  // Calls back once per run inside the range, the run clipped to it.
  void enumerateRuns(TextRange range, const std::function<void(TextRange, const TextAttributes&)>& body) const;
  size_t runCount() const { return _runs.size(); }
  AttributedString attributedSubstringFromRange(TextRange range) const;
  // The range of whole paragraphs (up to and including their line feed)
  // that the range touches.
  TextRange paragraphRangeForRange(TextRange range) const;

  // Plain text takes the attributes at the insertion point (of the first
  // replaced character, else of the character before, else after), without
  // an attachment.
  void replaceCharactersInRangeWithString(TextRange range, std::string_view utf8);
  void replaceCharactersInRangeWithCharacters(TextRange range, std::u16string_view text);
  void replaceCharactersInRangeWithAttributedString(TextRange range, const AttributedString& text);
  void insertAttributedStringAtIndex(const AttributedString& text, uint64_t index);
  void appendAttributedString(const AttributedString& text);
  void appendString(std::string_view utf8, const TextAttributes& attributes);
  void appendCharacters(std::u16string_view text, const TextAttributes& attributes);
  void deleteCharactersInRange(TextRange range);

  void setAttributesInRange(const TextAttributes& attributes, TextRange range);
  // Sets every attribute `attributes` has, keeping the others.
  void addAttributesInRange(const TextAttributes& attributes, TextRange range);
  // Runs body on the attributes of every run in the range (split at its
  // ends), then coalesces.
  void modifyAttributesInRange(TextRange range, const std::function<void(TextAttributes&)>& body);
  void addFontInRange(const Font& font, TextRange range);
  void addForegroundColorInRange(const Color& color, TextRange range);
  void removeForegroundColorInRange(TextRange range);
  void addUnderlineStyleInRange(int style, TextRange range);
  void addParagraphStyleInRange(const ParagraphStyle& style, TextRange range);
  // Each run's paragraph style (or the default) with the new alignment.
  void setAlignmentInRange(TextAlignment alignment, TextRange range);
  // Adds Font traits (Bold, Italic, FixedPitch) to each run's font (or the
  // default font).
  void applyFontTraitsInRange(unsigned traits, TextRange range);

  // True when some run in the range has a rich attribute
  // (TextAttributes::containsRichTextAttributes) or a font different from
  // the first run's. An empty range is not rich.
  bool isRichText() const { return isRichTextInRange(fullRange()); }
  bool isRichTextInRange(TextRange range) const;
  // True when some attachment character carries an attachment with a file
  // wrapper.
  bool containsFileWrappers() const;

  AttributedString attributedStringByReplacingAttachmentsWithString(std::string_view utf8) const;
  AttributedString attributedStringByReplacingNonFileWrapperAttachmentsWithString(std::string_view utf8) const;
  // Replacement text takes the attributes of the character it replaces,
  // without the attachment.
  void replaceAttachmentCharactersWithString(std::string_view utf8);
  void replaceNonFileWrapperAttachmentCharactersWithString(std::string_view utf8);
  void deleteAttachmentCharacters();

  bool operator==(const AttributedString& other) const;

 private:
  struct Run {
    uint64_t start;
    TextAttributes attributes;
    bool operator==(const Run&) const = default;
  };

  void checkRange(TextRange range, const char* operation) const;
  void checkIndex(uint64_t index, const char* operation) const;
  size_t runIndexAt(uint64_t index) const;
  uint64_t runEnd(size_t i) const { return i + 1 < _runs.size() ? _runs[i + 1].start : _text.size(); }
  size_t splitAt(uint64_t index);
  void coalesce(size_t from, size_t to);
  TextAttributes insertionAttributes(TextRange range) const;
  // The core edit: replaces the range by text whose runs are given as
  // (length, attributes) pairs covering it.
  void replace(TextRange range, std::u16string_view text, const std::vector<std::pair<uint64_t, TextAttributes>>& runs);
  void replaceAttachments(std::string_view utf8, bool onlyNonFileWrapper);

  std::u16string _text;
  std::vector<Run> _runs;  // empty exactly when the text is
};

}  // namespace mirabox
