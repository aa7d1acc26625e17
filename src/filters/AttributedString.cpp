/*
 * Holds text as UTF-16 in _text beside _runs, a list of attribute runs that each store only their
 * start, so a run lasts until the next one begins. The runs are kept sorted, the first starts at
 * 0, none is empty, neighbours differ, and empty text has no runs. Public methods check their
 * range first and throw a range exception on a bad one. Replacements and deletions then go through
 * replace, and attribute changes through modifyAttributesInRange; both cut runs with splitAt and
 * merge equal neighbours again with coalesce. Appending characters extends the last run directly.
 * Positions and lengths count UTF-16 units, not UTF-8 bytes, so a character outside the basic
 * plane takes two.
 */
#include "filters/AttributedString.h"

#include <algorithm>

#include "filters/TextConversion.h"
#include "foundation/TQException.h"

namespace mirabox {

namespace {
constexpr const char* kClassName = "AttributedString";
const TextAttributes kNoAttributes;
}  // namespace

const std::string& AttributedString::attachmentString() {
  static const std::string s = "\xEF\xBF\xBC";
  return s;
}

AttributedString::AttributedString(std::string_view utf8, const TextAttributes& attributes)
    : AttributedString(std::u16string_view(TextConversion::utf16FromUTF8(utf8)), attributes) {}

// Empty text gets no run, so the given attributes are dropped; a run at 0 with no characters would
// break the rule that runs are never empty.
AttributedString::AttributedString(std::u16string_view text, const TextAttributes& attributes) : _text(text) {
  if (!_text.empty()) _runs.push_back(Run{0, attributes});
}

// The attachment hangs on a single U+FFFC character, so it takes up one position and is moved,
// copied or deleted with that character.
AttributedString AttributedString::attributedStringWithAttachment(std::shared_ptr<TextAttachment> attachment,
                                                                  const TextAttributes& attributes) {
  TextAttributes a = attributes;
  a.attachment = std::move(attachment);
  return AttributedString(std::u16string_view(u"\uFFFC"), a);
}

std::string AttributedString::string() const { return TextConversion::utf8FromUTF16(_text); }

std::string AttributedString::stringInRange(TextRange range) const {
  checkRange(range, "stringInRange");
  return TextConversion::utf8FromUTF16(std::u16string_view(_text).substr(range.location, range.length));
}

// The length is compared with what is left after the location, so a huge length cannot wrap round
// and pass. With 5 units, {5, 0} is accepted as the end position, while {4, 2} fails because 2 >
// 1.
void AttributedString::checkRange(TextRange range, const char* operation) const {
  if (range.location > _text.size() || range.length > _text.size() - range.location) {
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%llu) beyond bounds (%llu)", kClassName, operation,
                           static_cast<unsigned long long>(range.location + range.length),
                           static_cast<unsigned long long>(_text.size()));
  }
}

// Unlike a range location, an index must name a real character: the length itself is refused, and
// so is 0 in an empty string.
void AttributedString::checkIndex(uint64_t index, const char* operation) const {
  if (index >= _text.size()) {
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%llu) beyond bounds (%llu)", kClassName, operation,
                           static_cast<unsigned long long>(index), static_cast<unsigned long long>(_text.size()));
  }
}

// Finds the first run starting after index and steps back one. With starts 0, 3, 7 and index 3,
// upper_bound gives run 2 and the answer is 1. The text must not be empty: without runs the
// subtraction would wrap.
size_t AttributedString::runIndexAt(uint64_t index) const {
  auto it = std::upper_bound(_runs.begin(), _runs.end(), index, [](uint64_t i, const Run& r) { return i < r.start; });
  return static_cast<size_t>(it - _runs.begin()) - 1;
}

// The returned reference points into _runs, so it is good only until the string is next changed;
// copy the attributes before editing.
const TextAttributes& AttributedString::attributesAtIndex(uint64_t index, TextRange* effectiveRange) const {
  checkIndex(index, "attributesAtIndex");
  size_t i = runIndexAt(index);
  if (effectiveRange) *effectiveRange = TextRange{_runs[i].start, runEnd(i) - _runs[i].start};
  return _runs[i].attributes;
}

// One run is already the longest stretch, since neighbours with equal attributes are merged; it
// only has to be clipped to limit. If the run at index lies wholly outside limit, the range comes
// back with length 0.
const TextAttributes& AttributedString::attributesAtIndexLongestEffectiveRangeInRange(uint64_t index,
                                                                                      TextRange* longestRange,
                                                                                      TextRange limit) const {
  checkRange(limit, "attributesAtIndexLongestEffectiveRangeInRange");
  TextRange run;
  const TextAttributes& a = attributesAtIndex(index, &run);
  if (longestRange) {
    uint64_t start = std::max(run.location, limit.location);
    uint64_t end = std::min(run.end(), limit.end());
    *longestRange = TextRange{start, end > start ? end - start : 0};
  }
  return a;
}

// Calls body in text order with each run clipped to range, in positions of the whole string. For
// starts 0, 3 and range {2, 4} in 8 units it passes {2, 1} and {3, 3}. The body must not change
// this string, because the loop goes on reading _runs.
void AttributedString::enumerateRuns(TextRange range,
                                     const std::function<void(TextRange, const TextAttributes&)>& body) const {
  checkRange(range, "enumerateRuns");
  if (range.length == 0) return;
  for (size_t i = runIndexAt(range.location); i < _runs.size() && _runs[i].start < range.end(); ++i) {
    uint64_t start = std::max(_runs[i].start, range.location);
    uint64_t end = std::min(runEnd(i), range.end());
    body(TextRange{start, end - start}, _runs[i].attributes);
  }
}

AttributedString AttributedString::attributedSubstringFromRange(TextRange range) const {
  checkRange(range, "attributedSubstringFromRange");
  AttributedString out;
  out._text = _text.substr(range.location, range.length);
  enumerateRuns(range, [&](TextRange r, const TextAttributes& a) {
    // Starts are rebased to the new string, so the first is 0. Neighbouring runs already differ
    // here, so no merging is needed.
    out._runs.push_back(Run{r.location - range.location, a});
  });
  return out;
}

// Widens the range to whole paragraphs, the closing newline included. In "ab\ncd\n", {1, 0} gives
// {0, 3} and {3, 0} gives {3, 3}; the end position {6, 0} gives the empty {6, 0}.
TextRange AttributedString::paragraphRangeForRange(TextRange range) const {
  checkRange(range, "paragraphRangeForRange");
  uint64_t start = range.location;
  while (start > 0 && _text[start - 1] != u'\n') --start;
  uint64_t end = range.end();
  // A selection that already ends with a newline stops there; searching on would pull in the
  // following paragraph. An empty range skips this test, as the unit before it belongs to the
  // previous paragraph.
  if (range.length > 0 && _text[end - 1] == u'\n') return TextRange{start, end - start};
  while (end < _text.size() && _text[end] != u'\n') ++end;
  if (end < _text.size()) ++end;
  return TextRange{start, end - start};
}

// Makes a run begin exactly at index and returns its number, or the number of runs when index is
// at the end. The two halves have equal attributes, so the caller must coalesce afterwards.
size_t AttributedString::splitAt(uint64_t index) {
  if (index >= _text.size()) return _runs.size();
  size_t i = runIndexAt(index);
  if (_runs[i].start == index) return i;
  _runs.insert(_runs.begin() + static_cast<ptrdiff_t>(i) + 1, Run{index, _runs[i].attributes});
  return i + 1;
}

// Compares each run numbered from to to with the one before it and drops it when equal. Dropping
// needs no other change, as the earlier run then reaches to the next start.
void AttributedString::coalesce(size_t from, size_t to) {
  if (_runs.empty()) return;
  size_t k = std::max<size_t>(from, 1);
  // The bound shrinks with each erase, so the pass does not run beyond the runs the caller asked
  // for.
  size_t last = std::min(to, _runs.size() - 1);
  while (k <= last && k < _runs.size()) {
    if (_runs[k].attributes == _runs[k - 1].attributes) {
      _runs.erase(_runs.begin() + static_cast<ptrdiff_t>(k));
      if (last > 0) --last;
    } else {
      ++k;
    }
  }
}

// The range must already be checked, and the lengths in newRuns must add up to the size of text.
// Take starts 0, 3 over "abcdef" and {2, 2} replaced by "X": the splits give 0, 2, 3, 4, the erase
// leaves 0, 4, the insert gives 0, 2, 4, and the shift by -1 ends at 0, 2, 3.
void AttributedString::replace(TextRange range, std::u16string_view text,
                               const std::vector<std::pair<uint64_t, TextAttributes>>& newRuns) {
  size_t i = splitAt(range.location);
  // Splitting at the end comes second: it can only add a run after i, so i stays right.
  size_t j = splitAt(range.end());
  _runs.erase(_runs.begin() + static_cast<ptrdiff_t>(i), _runs.begin() + static_cast<ptrdiff_t>(j));
  std::vector<Run> inserted;
  uint64_t offset = range.location;
  for (const auto& [len, attrs] : newRuns) {
    // A deletion or an empty replacement must leave no run behind.
    if (len == 0) continue;
    inserted.push_back(Run{offset, attrs});
    offset += len;
  }
  _runs.insert(_runs.begin() + static_cast<ptrdiff_t>(i), inserted.begin(), inserted.end());
  int64_t delta = static_cast<int64_t>(text.size()) - static_cast<int64_t>(range.length);
  for (size_t k = i + inserted.size(); k < _runs.size(); ++k) _runs[k].start += delta;
  _text.replace(range.location, range.length, text);
  // Covers the seams on both sides of the new text, where an inserted run may equal its neighbour.
  coalesce(i > 0 ? i : 0, i + inserted.size() + 1);
}

// Typed text takes the look of the first character it replaces, or else of the character before
// it, or at position 0 of the one after. The attachment is removed, otherwise ordinary letters
// would carry a file.
TextAttributes AttributedString::insertionAttributes(TextRange range) const {
  TextAttributes a;
  if (_text.empty()) return a;
  if (range.length > 0) {
    a = attributesAtIndex(range.location);
  } else if (range.location > 0) {
    a = attributesAtIndex(range.location - 1);
  } else {
    a = attributesAtIndex(0);
  }
  a.attachment.reset();
  return a;
}

void AttributedString::replaceCharactersInRangeWithString(TextRange range, std::string_view utf8) {
  replaceCharactersInRangeWithCharacters(range, TextConversion::utf16FromUTF8(utf8));
}

void AttributedString::replaceCharactersInRangeWithCharacters(TextRange range, std::u16string_view text) {
  checkRange(range, "replaceCharactersInRangeWithString");
  replace(range, text, {{text.size(), insertionAttributes(range)}});
}

void AttributedString::replaceCharactersInRangeWithAttributedString(TextRange range, const AttributedString& text) {
  checkRange(range, "replaceCharactersInRangeWithAttributedString");
  // Replacing with itself works from a copy, since replace rewrites the very text and runs it
  // would be reading.
  if (&text == this) {
    AttributedString copy = text;
    replaceCharactersInRangeWithAttributedString(range, copy);
    return;
  }
  std::vector<std::pair<uint64_t, TextAttributes>> runs;
  for (size_t k = 0; k < text._runs.size(); ++k) {
    runs.emplace_back(text.runEnd(k) - text._runs[k].start, text._runs[k].attributes);
  }
  replace(range, text._text, runs);
}

void AttributedString::insertAttributedStringAtIndex(const AttributedString& text, uint64_t index) {
  replaceCharactersInRangeWithAttributedString(TextRange{index, 0}, text);
}

void AttributedString::appendAttributedString(const AttributedString& text) {
  replaceCharactersInRangeWithAttributedString(TextRange{length(), 0}, text);
}

void AttributedString::appendString(std::string_view utf8, const TextAttributes& attributes) {
  appendCharacters(TextConversion::utf16FromUTF8(utf8), attributes);
}

void AttributedString::appendCharacters(std::u16string_view text, const TextAttributes& attributes) {
  if (text.empty()) return;
  // The run is added before the text grows, while _text.size() is still the position of the first
  // new character.
  if (_runs.empty() || !(_runs.back().attributes == attributes)) _runs.push_back(Run{_text.size(), attributes});
  _text.append(text);
}

void AttributedString::deleteCharactersInRange(TextRange range) {
  checkRange(range, "deleteCharactersInRange");
  replace(range, std::u16string_view(), {});
}

// Cutting at both ends first keeps body from touching characters outside the range. It is called
// once per run, not per character, and may make neighbours equal, which the final coalesce over
// both edges repairs.
void AttributedString::modifyAttributesInRange(TextRange range, const std::function<void(TextAttributes&)>& body) {
  checkRange(range, "modifyAttributesInRange");
  if (range.length == 0) return;
  size_t i = splitAt(range.location);
  size_t j = splitAt(range.end());
  for (size_t k = i; k < j; ++k) body(_runs[k].attributes);
  coalesce(i, j);
}

void AttributedString::setAttributesInRange(const TextAttributes& attributes, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a = attributes; });
}

void AttributedString::addAttributesInRange(const TextAttributes& attributes, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.merge(attributes); });
}

void AttributedString::addFontInRange(const Font& font, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.font = font; });
}

void AttributedString::addForegroundColorInRange(const Color& color, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.foregroundColor = color; });
}

void AttributedString::removeForegroundColorInRange(TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.foregroundColor.reset(); });
}

void AttributedString::addUnderlineStyleInRange(int style, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.underlineStyle = style; });
}

void AttributedString::addParagraphStyleInRange(const ParagraphStyle& style, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) { a.paragraphStyle = style; });
}

void AttributedString::setAlignmentInRange(TextAlignment alignment, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) {
    // Each run starts from its own effective style, so runs that differ in other paragraph
    // settings are not levelled to one style.
    ParagraphStyle p = a.effectiveParagraphStyle();
    p.setAlignment(alignment);
    a.paragraphStyle = p;
  });
}

// Traits are only added, never taken away, and bits other than the three listed are ignored. The
// font is stored on the run even when no bit matches.
void AttributedString::applyFontTraitsInRange(unsigned traits, TextRange range) {
  modifyAttributesInRange(range, [&](TextAttributes& a) {
    Font f = a.effectiveFont();
    for (Font::Trait t : {Font::Bold, Font::Italic, Font::FixedPitch}) {
      if (traits & t) f = f.fontWithTrait(t);
    }
    a.font = f;
  });
}

// Rich means some run has attributes that count as such, or the runs do not all share the first
// run's font. An empty range is never rich.
bool AttributedString::isRichTextInRange(TextRange range) const {
  checkRange(range, "isRichTextInRange");
  if (range.length == 0) return false;
  bool rich = false;
  bool first = true;
  std::optional<Font> lastFont;
  enumerateRuns(range, [&](TextRange, const TextAttributes& a) {
    // enumerateRuns cannot be stopped early, so the remaining runs are passed over once the answer
    // is known.
    if (rich) return;
    if (a.containsRichTextAttributes()) rich = true;
    if (first) {
      lastFont = a.font;
      first = false;
    } else if (a.font != lastFont) {
      rich = true;
    }
  });
  return rich;
}

bool AttributedString::containsFileWrappers() const {
  for (const Run& r : _runs) {
    if (r.attributes.attachment && r.attributes.attachment->fileWrapper()) return true;
  }
  return false;
}

// Looks for the attachment character itself, so one without an attachment object is replaced too,
// in both modes. Replacement text is not scanned again, because the walk only goes down.
void AttributedString::replaceAttachments(std::string_view utf8, bool onlyNonFileWrapper) {
  std::u16string replacement = TextConversion::utf16FromUTF8(utf8);
  // From the end, so earlier positions stay valid.
  for (uint64_t i = _text.size(); i-- > 0;) {
    if (_text[i] != kAttachmentCharacter) continue;
    const TextAttributes& a = attributesAtIndex(i);
    if (onlyNonFileWrapper && a.attachment && a.attachment->fileWrapper()) continue;
    // A copy is needed: a refers into _runs, which replace is about to change.
    TextAttributes plain = a;
    plain.attachment.reset();
    replace(TextRange{i, 1}, replacement, {{replacement.size(), plain}});
  }
}

AttributedString AttributedString::attributedStringByReplacingAttachmentsWithString(std::string_view utf8) const {
  AttributedString copy = *this;
  copy.replaceAttachmentCharactersWithString(utf8);
  return copy;
}

AttributedString AttributedString::attributedStringByReplacingNonFileWrapperAttachmentsWithString(
    std::string_view utf8) const {
  AttributedString copy = *this;
  copy.replaceNonFileWrapperAttachmentCharactersWithString(utf8);
  return copy;
}

void AttributedString::replaceAttachmentCharactersWithString(std::string_view utf8) { replaceAttachments(utf8, false); }

void AttributedString::replaceNonFileWrapperAttachmentCharactersWithString(std::string_view utf8) {
  replaceAttachments(utf8, true);
}

void AttributedString::deleteAttachmentCharacters() { replaceAttachments("", false); }

// Comparing the run lists is enough because merging gives equally attributed text the same runs,
// however it was built.
bool AttributedString::operator==(const AttributedString& other) const {
  return _text == other._text && _runs == other._runs;
}

}  // namespace mirabox
