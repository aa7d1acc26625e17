/*
 * Overlays one attribute set on another and tells whether a set needs rich text to be kept.
 */
#include "filters/TextAttributes.h"

namespace mirabox {

// An attribute absent from `o` cannot clear one here, but a present zero, such as underlineStyle
// 0, does overwrite.
void TextAttributes::merge(const TextAttributes& o) {
  if (o.font) font = o.font;
  if (o.foregroundColor) foregroundColor = o.foregroundColor;
  if (o.underlineStyle) underlineStyle = o.underlineStyle;
  if (o.paragraphStyle) paragraphStyle = o.paragraphStyle;
  if (o.attachment) attachment = o.attachment;
  if (o.superscript) superscript = o.superscript;
  if (o.backgroundColor) backgroundColor = o.backgroundColor;
  if (o.kern) kern = o.kern;
  if (o.baselineOffset) baselineOffset = o.baselineOffset;
  if (o.ligature) ligature = o.ligature;
  if (o.link) link = o.link;
}

bool TextAttributes::containsRichTextAttributes() const {
  if (paragraphStyle && !paragraphStyle->isDefault()) return true;
  if (foregroundColor) return true;
  if (underlineStyle && *underlineStyle != 0) return true;
  if (superscript && *superscript != 0) return true;
  // Presence alone decides here: a kern of 0 counts as rich, while underline 0 above does not.
  if (backgroundColor || kern || baselineOffset || ligature) return true;
  return attachment != nullptr;
}

}  // namespace mirabox
