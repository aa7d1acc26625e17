// Reads RTF into attributed text: the font and colour tables, bold, italic,
// underline, font size, super- and subscript, background colour, character
// spacing and baseline offset, paragraph alignment, indents and tab stops,
// \par and \line, the escapes \'hh (in the document's or the font's code
// page) and \uN with \ucN, and the attachment placeholder of RTFD documents
// ({{\NeXTGraphic name \width..\height..}¬}). Other destinations (style
// sheet, information, pictures, fields' instructions, every \* group) are
// skipped; unknown control words are ignored.
//
// Nothing throws on bad input. The result always holds the text that could
// be read; its error, when set, tells the first fault found (its kind and
// byte offset): data that is not RTF at all, unbalanced groups, groups
// nested deeper than kMaximumDepth (the deeper ones are read flat), a
// truncated or malformed escape.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "filters/AttributedString.h"
#include "filters/FileWrapper.h"

namespace mirabox {

struct RTFError {
  enum class Kind { NotRTF, UnbalancedGroups, NestingTooDeep, MalformedEscape };
  Kind kind;
  uint64_t offset = 0;
  std::string message;
};

struct RTFReadResult {
  AttributedString text;
  std::optional<RTFError> error;
  // False when the data does not start like RTF; the text is then empty.
  bool isRTF() const { return !error || error->kind != RTFError::Kind::NotRTF; }
};

class RTFReader {
 public:
  static constexpr int kMaximumDepth = 400;
  // Answers the file wrapper for an attachment name found in the text, or
  // null (the attachment character then carries an attachment without one).
  using AttachmentResolver = std::function<std::shared_ptr<FileWrapper>(const std::string& name)>;

  static RTFReadResult read(std::string_view data, const AttachmentResolver& resolver = {});
};

}  // namespace mirabox
