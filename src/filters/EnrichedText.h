// text/enriched in both directions. Decoding parses the source and appends
// its text to an attributed string, applying bold, italic, underline,
// fixed, bigger/smaller, fontfamily, colour, alignment, paraindent and the
// x-para-attrib and x-tabstops extensions. Encoding walks the attribute
// runs of a text and writes properly nested tags (innermost italic, then
// underline, bold, color, bigger, smaller, fontfamily, the alignments,
// x-tabstops, x-para-attrib and outermost paraindent), "<" doubled and every
// run of line feeds lengthened by one.
#pragma once

#include <string>
#include <string_view>

#include "filters/AttributedString.h"
#include "filters/Font.h"

namespace mirabox {

class EnrichedText {
 public:
  // decodeRichText:representation: after transfer and charset decoding:
  // the source is UTF-8. The appended text has fixedWidthFont as its base.
  static void appendDecodedText(std::string_view source, AttributedString& out, const Font& fixedWidthFont);
  static void appendDecodedText(std::string_view source, AttributedString& out);

  // enrichedTextBodyWithAttributedString: richTextFont is the size and
  // family a reader starts from ("RichTextFont"), fixedWidthFont the font of
  // runs without one ("FixedWidthFont").
  static std::string enrichedTextBodyWithAttributedString(const AttributedString& text, const Font& richTextFont,
                                                          const Font& fixedWidthFont);
  static std::string enrichedTextBodyWithAttributedString(const AttributedString& text);

  // "<" becomes "<<".
  static std::string escapeEnrichedTextString(std::string_view text);
  // Every run of n line feeds becomes n + 1.
  static std::string newlineEnhanceString(std::string_view text);
};

}  // namespace mirabox
