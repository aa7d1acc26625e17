/*
 * Converts between text/enriched source and AttributedString. Decoding works in two passes: the
 * first appends the text of the parse tree and records on each node the range it covers, the
 * second applies the tags to those ranges from the outside in, so inner tags refine outer ones.
 * Encoding goes run by run through an Encoder, which keeps the stack of open tags and writes only
 * the closing and opening tags needed to get from one run's attributes to the next. Escaping is
 * applied to the text of each run, line feed doubling to the finished body.
 */
#include "filters/EnrichedText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "filters/MIMEParseTreeText.h"
#include "filters/MIMERichTextParser.h"
#include "filters/TextConversion.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {

constexpr double kIndentStep = 45;

// ---- decoding ----

void appendTreeText(MIMEParseTree& node, AttributedString& out, const TextAttributes& base) {
  // Ranges are positions in out itself, including whatever it held before, so they stay usable
  // only while no text is inserted or removed. A param node adds no text and gets an empty range.
  uint64_t start = out.length();
  if (node.isText()) {
    out.appendString(static_cast<MIMEParseTreeText&>(node).text(), base);
  } else if (node.tagName() != "param") {
    for (const auto& c : node.children()) appendTreeText(*c, out, base);
  }
  node.setRange(TextRange{start, out.length() - start});
}

std::optional<Color> colorFromParameter(const std::string& p) {
  std::string t(tq::trimmed(p));
  if (auto named = Color::colorWithName(tq::lowercase(t))) return named;
  unsigned r = 0, g = 0, b = 0;
  char tail;
  // The extra %c catches trailing characters: exactly 3 conversions means the whole text matched.
  // "ffff,0000,0000" gives red; "ffff,0000,0000x" converts 4 and falls through to black.
  if (std::sscanf(t.c_str(), "%4x,%4x,%4x%c", &r, &g, &b, &tail) == 3)
    return Color::colorWithCalibratedRGBA(r / 65535.0, g / 65535.0, b / 65535.0, 1);
  return Color::blackColor();
}

ParagraphStyle styleAt(const AttributedString& text, uint64_t index) {
  return text.attributesAtIndex(index).effectiveParagraphStyle();
}

void applyTag(MIMEParseTree& node, AttributedString& out, const Font& fixedWidthFont) {
  if (node.isText()) return;
  TextRange r = node.range();
  // Also keeps the index reads below in range, since attributesAtIndex raises for an index past
  // the end.
  if (r.length == 0 || r.location >= out.length()) return;
  std::string name = node.tagName();
  auto param = node.parameters();
  if (name == "bold") {
    out.applyFontTraitsInRange(Font::Bold, r);
  } else if (name == "italic") {
    out.applyFontTraitsInRange(Font::Italic, r);
  } else if (name == "fixed") {
    out.applyFontTraitsInRange(Font::FixedPitch, r);
  } else if (name == "underline") {
    out.addUnderlineStyleInRange(1, r);
  } else if (name == "bigger" || name == "smaller") {
    // Only enclosing tags have touched this range so far, and they cover all of it, so the first
    // character's font stands for the whole range. The same holds for the styleAt calls below.
    const TextAttributes& a = out.attributesAtIndex(r.location);
    Font font = a.font ? *a.font : fixedWidthFont;
    if (name == "bigger")
      out.addFontInRange(font.fontWithSize(font.pointSize() + 2), r);
    else if (font.pointSize() > 4)
      out.addFontInRange(font.fontWithSize(font.pointSize() - 2), r);
  } else if (name == "fontfamily") {
    if (!param) return;
    std::string family(tq::trimmed(*param));
    if (family.empty()) return;
    out.modifyAttributesInRange(r, [&](TextAttributes& a) { a.font = a.effectiveFont().fontWithFamily(family); });
  } else if (name == "flushleft" || name == "flushright" || name == "center" || name == "flushboth") {
    TextAlignment al = name == "flushleft"    ? TextAlignment::Left
                       : name == "flushright" ? TextAlignment::Right
                       : name == "center"     ? TextAlignment::Center
                                              : TextAlignment::Justified;
    out.setAlignmentInRange(al, r);
  } else if (name == "color") {
    if (auto c = colorFromParameter(param.value_or(""))) out.addForegroundColorInRange(*c, r);
  } else if (name == "paraindent") {
    ParagraphStyle style = styleAt(out, r.location);
    // Each word adds one step, and repeated words add up: "left,left,in" on an unindented
    // paragraph gives a head indent of 90 and a first line indent of 135.
    for (const auto& word : tq::split(param.value_or(""), ',')) {
      std::string w = tq::lowercase(tq::trimmed(word));
      if (w == "left") {
        style.setHeadIndent(style.headIndent() + kIndentStep);
        style.setFirstLineHeadIndent(style.firstLineHeadIndent() + kIndentStep);
      } else if (w == "right") {
        style.setTailIndent(style.tailIndent() - kIndentStep);
      } else if (w == "in") {
        style.setFirstLineHeadIndent(style.firstLineHeadIndent() + kIndentStep);
      } else if (w == "out") {
        style.setHeadIndent(style.headIndent() + kIndentStep);
      }
    }
    out.addParagraphStyleInRange(style, r);
  } else if (name == "x-para-attrib") {
    auto parts = tq::split(param.value_or(""), ',');
    if (parts.size() != 3) return;
    ParagraphStyle style = styleAt(out, r.location);
    // These values replace the indents instead of adding to them, so this tag inside a paraindent
    // overrides the steps of that one.
    style.setFirstLineHeadIndent(tq::floatPrefix(parts[0]));
    style.setHeadIndent(tq::floatPrefix(parts[1]));
    style.setTailIndent(tq::floatPrefix(parts[2]));
    out.addParagraphStyleInRange(style, r);
  } else if (name == "x-tabstops") {
    std::string p = param.value_or("");
    // Two notations are read: with an L in any case the stops are separated by semicolons, as in
    // "28L;56L", otherwise by commas.
    bool located = p.find_first_of("Ll") != std::string::npos;
    std::vector<double> stops;
    for (const auto& piece : tq::split(p, located ? ';' : ',')) {
      std::string t(tq::trimmed(piece));
      if (t.empty()) continue;
      double v = static_cast<double>(tq::integerPrefix(t));
      if (v >= 0 && stops.size() < 256) stops.push_back(v);
    }
    double last = stops.empty() ? 0 : stops.back();
    // Continues the given stops at intervals of 28 up to 499, with 256 stops at most. "100L"
    // becomes 100, 128 and so on to 492.
    for (double x = last + 28; x <= 499 && stops.size() < 256; x += 28) stops.push_back(x);
    ParagraphStyle style = styleAt(out, r.location);
    style.setTabStops(stops);
    out.addParagraphStyleInRange(style, r);
  }
}

// Visits parents before children and siblings in order; children are pushed in reverse so that the
// first one is popped first. Any other order would let an outer font or style overwrite an inner
// one.
void applyPreOrder(MIMEParseTree& root, AttributedString& out, const Font& fixedWidthFont) {
  std::vector<MIMEParseTree*> stack{&root};
  while (!stack.empty()) {
    MIMEParseTree* node = stack.back();
    stack.pop_back();
    applyTag(*node, out, fixedWidthFont);
    const auto& kids = node->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(it->get());
  }
}

// ---- encoding ----

const char* const kPriority[] = {"italic",    "underline",  "bold",   "color",      "bigger",
                                 "smaller",   "fontfamily", "flushleft", "flushright", "flushboth",
                                 "center",    "x-tabstops", "x-para-attrib", "paraindent"};

// The position in kPriority, where a lower number belongs further inside. Unknown tags rank with
// paraindent, the outermost. The 14 and 13 here must follow the length of that table.
int priorityOf(const std::string& tag) {
  for (int i = 0; i < 14; ++i)
    if (tag == kPriority[i]) return i;
  return 13;
}

// Rounds up to an even size, 11 to 12 and 12.5 to 14. A bigger or smaller tag is worth 2 points,
// so sizes have to differ by multiples of 2 for the loops in run to land exactly.
double evenSize(double size) { return std::ceil(size / 2) * 2; }

// The state carried from run to run. The last element of open is the innermost tag, and
// sizeDifference must always match the bigger and smaller tags in it, which is why tags are opened
// and closed only through openTag and popOne.
struct Encoder {
  std::string out;
  std::vector<std::string> open;
  Font previousFont;
  double sizeDifference = 0;  // what the open bigger/smaller tags add
  double first = 0, head = 0, tail = 0;
  std::optional<Color> lastColor;

  bool isOpen(const std::string& tag) const { return std::find(open.begin(), open.end(), tag) != open.end(); }

  void popOne() {
    const std::string& t = open.back();
    if (t == "bigger") sizeDifference -= 2;
    if (t == "smaller") sizeDifference += 2;
    // t refers to the element removed next, so it has to be written out first.
    out += "</" + t + ">";
    open.pop_back();
  }
  // Tags must nest, so everything opened inside the tag is closed with it. With fontfamily, color
  // and bold open, closing color writes the end of bold, then of color; a later step of run opens
  // bold again if the run needs it.
  void closeTag(const std::string& tag) {
    if (!isOpen(tag)) return;
    while (!open.empty()) {
      bool last = open.back() == tag;
      popOne();
      if (last) break;
    }
  }
  // Makes room for a new tag by closing those that belong inside it or rank equal, stopping at the
  // first one further out. Before a color tag, an open bold is closed but an open bigger stays.
  // The three paragraph tags close everything.
  void closeToPriority(const std::string& tag) {
    int p = priorityOf(tag);
    bool everything = tag == "paraindent" || tag == "x-tabstops" || tag == "x-para-attrib";
    while (!open.empty() && (everything || priorityOf(open.back()) <= p)) popOne();
  }
  void openTag(const std::string& tag, const std::string& parameter = std::string()) {
    out += "<" + tag + ">";
    if (!parameter.empty()) out += "<param>" + parameter + "</param>";
    open.push_back(tag);
    if (tag == "bigger") sizeDifference += 2;
    if (tag == "smaller") sizeDifference -= 2;
  }

  // Ends what no longer applies, then opens what is lacking from the outermost kind to the
  // innermost. This order is needed because opening an outer tag closes the inner ones, and only
  // the steps after it can bring them back.
  void run(const TextAttributes& a, const Font& fixedWidthFont) {
    Font font = a.font ? *a.font : fixedWidthFont;
    double size = evenSize(font.pointSize());
    bool underline = a.underlineStyle && *a.underlineStyle != 0;
    // 1. Traits and colour that end here.
    if (!font.isItalic()) closeTag("italic");
    if (!underline) closeTag("underline");
    if (!font.isBold()) closeTag("bold");
    if (!a.foregroundColor) closeTag("color");
    // 2. Sizes that end here.
    double base = evenSize(previousBase);
    while (base + sizeDifference > size && isOpen("bigger")) closeTag("bigger");
    while (base + sizeDifference < size && isOpen("smaller")) closeTag("smaller");
    // 3. Alignments that end here.
    const ParagraphStyle& style = a.effectiveParagraphStyle();
    TextAlignment al = style.alignment();
    struct {
      const char* tag;
      TextAlignment alignment;
    } alignments[] = {{"flushleft", TextAlignment::Left},
                      {"flushright", TextAlignment::Right},
                      {"flushboth", TextAlignment::Justified},
                      {"center", TextAlignment::Center}};
    for (const auto& x : alignments)
      if (isOpen(x.tag) && al != x.alignment) closeTag(x.tag);
    // 4. Indents.
    bool changed = style.firstLineHeadIndent() != first || style.headIndent() != head || style.tailIndent() != tail;
    // The indents start at 0, so text without indents writes no indent tags at all.
    if (changed) {
      first = style.firstLineHeadIndent();
      head = style.headIndent();
      tail = style.tailIndent();
      closeTag("paraindent");
    }
    if (changed || ((first != 0 || head != 0 || tail != 0) && !isOpen("paraindent"))) {
      closeToPriority("paraindent");
      std::vector<std::string> words;
      double h = head, f = first;
      while (h > 0 && f > 0) {
        words.push_back("left");
        h -= kIndentStep;
        f -= kIndentStep;
      }
      while (h > 0 && f <= 0 && f < h) {
        words.push_back("out");
        h -= kIndentStep;
      }
      if (tail > 0) words.push_back("right");
      while (f > 0) {
        words.push_back("in");
        f -= kIndentStep;
      }
      if (!words.empty()) openTag("paraindent", tq::join(words, ","));
      // Carries the indents as whole numbers, which the steps above only approximate. Being inside
      // the paraindent, it is applied later on decoding and wins.
      openTag("x-para-attrib", tq::stringWithFormat("%d,%d,%d", static_cast<int>(first), static_cast<int>(head),
                                                     static_cast<int>(tail)));
      if (!style.tabStops().empty()) {
        std::vector<std::string> stops;
        // The L marks the semicolon notation for applyTag.
        for (double t : style.tabStops()) stops.push_back(tq::stringWithFormat("%dL", static_cast<int>(t)));
        openTag("x-tabstops", tq::join(stops, ";"));
      }
    }
    // 5. Alignment.
    const char* alignTag = al == TextAlignment::Center      ? "center"
                           : al == TextAlignment::Justified ? "flushboth"
                           : al == TextAlignment::Right     ? "flushright"
                           : al == TextAlignment::Left      ? "flushleft"
                                                            : nullptr;
    // Step 3 has closed any other alignment, so an open tag here is the right one. Alignments
    // outside these four are written without a tag.
    if (alignTag && !isOpen(alignTag)) {
      closeToPriority("center");
      openTag(alignTag);
    }
    // 6. Font family.
    if (font.familyName() != previousFont.familyName() || !isOpen("fontfamily")) {
      // Closes the size tags too, which brings sizeDifference back to 0 before step 7 compares it.
      closeToPriority("fontfamily");
      openTag("fontfamily", font.familyName());
    }
    previousFont = font;
    // 7. Size.
    if (size < base + sizeDifference) {
      // May itself change sizeDifference, so the loop compares afresh. With a base of 12 and a run
      // of 8, it opens smaller twice.
      closeToPriority("smaller");
      while (size < base + sizeDifference) openTag("smaller");
    } else if (size > base + sizeDifference) {
      closeToPriority("bigger");
      while (size > base + sizeDifference) openTag("bigger");
    }
    // 8. Colour.
    if (a.foregroundColor && (!isOpen("color") || !lastColor || !(*lastColor == *a.foregroundColor))) {
      closeToPriority("color");
      lastColor = a.foregroundColor;
      const Color& c = *a.foregroundColor;
      // Components are cut to whole numbers, not rounded: 0.5 becomes 7fff. Alpha is not written.
      openTag("color", tq::stringWithFormat("%04x,%04x,%04x", static_cast<unsigned>(c.redComponent() * 65535),
                                            static_cast<unsigned>(c.greenComponent() * 65535),
                                            static_cast<unsigned>(c.blueComponent() * 65535)));
    }
    // 9. Traits.
    if (font.isBold() && !isOpen("bold")) openTag("bold");
    // Bold, underline, italic is the reverse of their order in kPriority, so italic ends up
    // innermost when all three are opened together.
    if (underline && !isOpen("underline")) openTag("underline");
    if (font.isItalic() && !isOpen("italic")) openTag("italic");
  }

  double previousBase = 12;
};

}  // namespace

void EnrichedText::appendDecodedText(std::string_view source, AttributedString& out, const Font& fixedWidthFont) {
  auto tree = MIMERichTextParser::parseTreeWithString(std::string(source));
  uint64_t start = out.length();
  TextAttributes base;
  base.font = fixedWidthFont;
  appendTreeText(*tree, out, base);
  TextRange whole{start, out.length() - start};
  if (whole.length == 0) return;
  out.addFontInRange(fixedWidthFont, whole);
  // Needs the finished text: a tag is applied to its full range before its children are, so its
  // end must be known by then.
  applyPreOrder(*tree, out, fixedWidthFont);
}

void EnrichedText::appendDecodedText(std::string_view source, AttributedString& out) {
  appendDecodedText(source, out, Font::fontForDefault("FixedWidthFont", Font("Courier", 12)));
}

std::string EnrichedText::escapeEnrichedTextString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // A literal < is written twice, "a<b" as "a<<b", so that it is not read as the start of a tag.
    if (c == '<') out += '<';
    out += c;
  }
  return out;
}

std::string EnrichedText::newlineEnhanceString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A single line feed in text/enriched reads as a space, and n of them as n - 1 line breaks.
    // One is therefore added per group, after its first: 1 becomes 2 and 2 become 3. The test
    // looks at the input, so added ones do not count.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\n')) out += '\n';
  }
  return out;
}

std::string EnrichedText::enrichedTextBodyWithAttributedString(const AttributedString& text, const Font& richTextFont,
                                                               const Font& fixedWidthFont) {
  Encoder e;
  e.previousFont = richTextFont;
  // Sizes are written relative to this font, so a run in its size gets no size tag.
  e.previousBase = richTextFont.pointSize();
  text.enumerateRuns(text.fullRange(), [&](TextRange range, const TextAttributes& a) {
    e.run(a, fixedWidthFont);
    e.out += escapeEnrichedTextString(text.stringInRange(range));
  });
  while (!e.open.empty()) e.popOne();
  // Runs after the remaining tags are closed, over tags and text together.
  return newlineEnhanceString(e.out);
}

std::string EnrichedText::enrichedTextBodyWithAttributedString(const AttributedString& text) {
  return enrichedTextBodyWithAttributedString(text, Font::fontForDefault("RichTextFont", Font("Helvetica", 12)),
                                              Font::fontForDefault("FixedWidthFont", Font("Courier", 12)));
}

}  // namespace mirabox
