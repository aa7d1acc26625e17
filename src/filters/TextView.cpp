/*
 * Keeps an attributed text together with a selection and typing attributes, and sends changes to
 * the text through didEdit. A method that changes characters notes the old length, alters _storage
 * and passes on the difference, so that the selection is adjusted before the _willEdit callback
 * runs. RTF and RTFD are parsed into a separate text first; pasted data then enters through the
 * attributed replacement, while a file replaces the whole store.
 */
#include "filters/TextView.h"

#include "filters/RTFD.h"
#include "filters/RTFReader.h"
#include "filters/RTFWriter.h"
#include "foundation/TQLog.h"

namespace mirabox {

namespace {
constexpr const char* kClassName = "TextView";
}

TextView::TextView() : _font(Font::defaultFont()) { _typingAttributes.font = _font; }

std::unique_ptr<TextView> TextView::temporaryTextView() {
  auto view = std::make_unique<TextView>();
  view->setRichText(true);
  view->setImportsGraphics(true);
  // The store is still empty, so this only sets the font that text inserted later will take.
  view->setFont(Font::fontForDefault("FixedWidthFont", Font("Courier", 12.0)));
  return view;
}

void TextView::didEdit(unsigned mask, TextRange range, int64_t delta, uint64_t editLocation) {
  if (delta != 0) {
    // Keep the selection on the same characters when the edit lies before it.
    if (editLocation <= _selection.location) {
      // With the selection at 10 and an edit at 4, a delta of -3 moves it to 7. A delta of -8
      // would give 2, before the edit, so it stops at 4. The arithmetic is signed because delta
      // may be negative.
      int64_t loc = static_cast<int64_t>(_selection.location) + delta;
      _selection.location = loc < static_cast<int64_t>(editLocation) ? editLocation : static_cast<uint64_t>(loc);
    }
  }
  // Cuts the selection to the new length even when delta is 0, and does so before the callback,
  // which therefore sees the changed text with a selection inside it.
  setSelectedRange(_selection);
  if (_willEdit) _willEdit(mask, range);
}

void TextView::setString(std::string_view utf8) {
  uint64_t old = _storage.length();
  TextAttributes attributes = _typingAttributes;
  // Plain characters must not carry the attachment that the typing attributes may hold.
  attributes.attachment.reset();
  _storage = AttributedString(utf8, attributes);
  _selection = TextRange{0, 0};
  didEdit(EditedCharacters | EditedAttributes, _storage.fullRange(),
          static_cast<int64_t>(_storage.length()) - static_cast<int64_t>(old), 0);
}

void TextView::replaceCharactersInRangeWithString(TextRange range, std::string_view utf8) {
  uint64_t old = _storage.length();
  // An empty store has no neighbouring characters to take attributes from, so the typing
  // attributes supply them.
  if (_storage.empty()) {
    TextAttributes attributes = _typingAttributes;
    attributes.attachment.reset();
    _storage.replaceCharactersInRangeWithAttributedString(range, AttributedString(utf8, attributes));
  } else {
    _storage.replaceCharactersInRangeWithString(range, utf8);
  }
  int64_t delta = static_cast<int64_t>(_storage.length()) - static_cast<int64_t>(old);
  // The reported range covers the new text, not the replaced one: 3 units replaced by 5 give a
  // delta of 2 and a length of 5.
  didEdit(EditedCharacters,
          TextRange{range.location, static_cast<uint64_t>(static_cast<int64_t>(range.length) + delta)}, delta,
          range.location);
}

void TextView::replaceCharactersInRangeWithAttributedString(TextRange range, const AttributedString& text) {
  // A plain view keeps the characters only; their fonts, colours and attachments are dropped.
  if (!_richText) {
    std::string plain = text.string();
    replaceCharactersInRangeWithString(range, plain);
    return;
  }
  uint64_t old = _storage.length();
  _storage.replaceCharactersInRangeWithAttributedString(range, text);
  int64_t delta = static_cast<int64_t>(_storage.length()) - static_cast<int64_t>(old);
  didEdit(EditedCharacters | EditedAttributes, TextRange{range.location, text.length()}, delta, range.location);
}

bool TextView::replaceCharactersInRangeWithRTF(TextRange range, std::string_view rtf) {
  RTFReadResult result = RTFReader::read(rtf);
  // Data that is not RTF leaves the text untouched. A fault inside real RTF is only logged, and
  // what was read up to then or around it still goes in.
  if (!result.isRTF()) return false;
  if (result.error) {
    TQ_LOG_WARNING(kClassName, "RTF read with a fault at byte %llu: %s",
                   static_cast<unsigned long long>(result.error->offset), result.error->message.c_str());
  }
  replaceCharactersInRangeWithAttributedString(range, result.text);
  return true;
}

bool TextView::replaceCharactersInRangeWithRTFD(TextRange range, std::string_view data) {
  AttributedString text;
  std::string error;
  // Stricter than the RTF case: a failed read inserts nothing.
  if (!RTFD::attributedStringWithData(data, text, &error)) {
    TQ_LOG_WARNING(kClassName, "Unable to read RTFD data: %s", error.c_str());
    return false;
  }
  replaceCharactersInRangeWithAttributedString(range, text);
  return true;
}

std::string TextView::RTFFromRange(TextRange range) const { return RTFWriter::write(_storage, range); }

std::string TextView::RTFDFromRange(TextRange range) const {
  std::string data, error;
  if (!RTFD::dataFromRange(_storage, range, data, &error)) {
    TQ_LOG_ERROR(kClassName, "Unable to make RTFD data: %s", error.c_str());
    // The caller sees a failure only as an empty string; the reason goes to the log.
    return "";
  }
  return data;
}

void TextView::setFont(const Font& font) {
  _font = font;
  _typingAttributes.font = font;
  // Restyles existing text as well as setting the typing font, unlike setFontInRange, which leaves
  // the typing attributes alone.
  if (!_storage.empty()) {
    _storage.addFontInRange(font, _storage.fullRange());
    didEdit(EditedAttributes, _storage.fullRange(), 0, 0);
  }
}

void TextView::setFontInRange(const Font& font, TextRange range) {
  _storage.addFontInRange(font, range);
  didEdit(EditedAttributes, range, 0, range.location);
}

void TextView::setAlignmentInRange(TextAlignment alignment, TextRange range) {
  // Alignment belongs to whole paragraphs, so the range is widened first, and the callback is told
  // the widened range.
  TextRange paragraphs = _storage.paragraphRangeForRange(range);
  _storage.setAlignmentInRange(alignment, paragraphs);
  didEdit(EditedAttributes, paragraphs, 0, paragraphs.location);
}

void TextView::setTextColorInRange(const std::optional<Color>& color, TextRange range) {
  if (color) {
    _storage.addForegroundColorInRange(*color, range);
  } else {
    // No colour means removing the attribute, which returns the text to the default colour.
    _storage.removeForegroundColorInRange(range);
  }
  didEdit(EditedAttributes, range, 0, range.location);
}

void TextView::setRichText(bool rich) {
  if (rich == _richText) return;
  _richText = rich;
  // Turning rich text off flattens all runs to the typing attributes; turning it on again does not
  // bring the old ones back.
  if (!rich && !_storage.empty()) {
    TextAttributes attributes = _typingAttributes;
    attributes.attachment.reset();
    _storage.setAttributesInRange(attributes, _storage.fullRange());
    didEdit(EditedAttributes, _storage.fullRange(), 0, 0);
  }
}

bool TextView::readRTFDFromFile(const std::string& path, std::string* error) {
  AttributedString text;
  // Reading into a local keeps the view's text and mode as they were when the file cannot be read.
  if (!RTFD::readFromPath(path, text, error)) return false;
  _richText = true;
  // Must be taken before the store is replaced, or the delta would be 0.
  uint64_t old = _storage.length();
  _storage = std::move(text);
  _selection = TextRange{0, 0};
  didEdit(EditedCharacters | EditedAttributes, _storage.fullRange(),
          static_cast<int64_t>(_storage.length()) - static_cast<int64_t>(old), 0);
  return true;
}

bool TextView::writeRTFDToFile(const std::string& path, std::string* error) const {
  return RTFD::writeToPath(_storage, _storage.fullRange(), path, true, error);
}

void TextView::setSelectedRange(TextRange range) {
  uint64_t len = _storage.length();
  uint64_t loc = std::min(range.location, len);
  // Since loc is at most len, the subtraction cannot wrap, and location + length is never summed.
  // In a text of 10, {8, 5} becomes {8, 2} and {20, 5} becomes {10, 0}.
  _selection = TextRange{loc, std::min(range.length, len - loc)};
}

}  // namespace mirabox
