// The attributes of one run of characters. Every attribute may be absent;
// absent means "the text system's default" (Font::defaultFont(), the default
// paragraph style, no colour, no underline, no attachment). Plain value;
// attachments are shared and compared by identity.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "filters/Color.h"
#include "filters/Font.h"
#include "filters/ParagraphStyle.h"
#include "filters/TextAttachment.h"

namespace mirabox {

struct TextAttributes {
  std::optional<Font> font;
  std::optional<Color> foregroundColor;
  std::optional<int> underlineStyle;  // 1 = single
  std::optional<ParagraphStyle> paragraphStyle;
  std::shared_ptr<TextAttachment> attachment;
  std::optional<int> superscript;  // 1 up, -1 down
  std::optional<Color> backgroundColor;
  std::optional<double> kern;            // points
  std::optional<double> baselineOffset;  // points
  std::optional<int> ligature;
  // A clickable link (http, https or mailto) that the display filters found;
  // it does not make the text rich and is never written to RTF.
  std::optional<std::string> link;

  // The font, or the default font when none is set.
  Font effectiveFont() const { return font ? *font : Font::defaultFont(); }
  const ParagraphStyle& effectiveParagraphStyle() const {
    return paragraphStyle ? *paragraphStyle : ParagraphStyle::defaultParagraphStyle();
  }
  // Sets every attribute that `other` has, keeping the rest.
  void merge(const TextAttributes& other);
  // True when some attribute other than the font makes the text rich: a
  // paragraph style other than the default, a foreground colour, an
  // underline, superscript, background colour, kerning, baseline offset,
  // ligature or attachment.
  bool containsRichTextAttributes() const;

  bool operator==(const TextAttributes&) const = default;
};

}  // namespace mirabox
