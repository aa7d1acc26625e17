// Writes attributed text as RTF (7-bit, windows-1252 escapes and \uN for
// the rest): a font table, a colour table, the character attributes the
// reader knows and, per paragraph, alignment, indents and tab stops. An
// attachment is written as the RTFD placeholder
// {{\NeXTGraphic name \width640 \height640}\'ac} when the namer gives it a
// file name, and left out otherwise (plain RTF carries no attachments). The
// result is a value.
//
// What RTF cannot hold is rounded: sizes to half points, indents and tab
// stops to twips, colour components to 1/255; alpha is not written. A
// paragraph takes the paragraph style of its first character.
#pragma once

#include <functional>
#include <string>

#include "filters/AttributedString.h"

namespace mirabox {

class RTFWriter {
 public:
  // The file name an attachment has in the RTFD document; "" leaves it out.
  using AttachmentNamer = std::function<std::string(const std::shared_ptr<TextAttachment>& attachment)>;

  static std::string write(const AttributedString& text, TextRange range, const AttachmentNamer& namer = {});
  static std::string write(const AttributedString& text) { return write(text, text.fullRange()); }
};

}  // namespace mirabox
