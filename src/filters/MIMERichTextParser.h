// Parses text/enriched source into a tree of tags and text. A tag is "<",
// an optional "/", one or more letters, digits, "_" or "-", and ">"; a tag
// preceded by an odd number of further "<" (so "<<bold>") is literal text.
// Misnested or unmatched closing tags are reported and ignored, so the tree
// always matches what is open; nesting deeper than kMaxDepth is read as
// plain structure-less text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filters/MIMEParseTree.h"

namespace mirabox {

class MIMERichTextParser {
 public:
  static constexpr size_t kMaxDepth = 128;

  explicit MIMERichTextParser(std::string source);  // initWithString:
  static std::unique_ptr<MIMERichTextParser> parserWithString(std::string source);
  static std::unique_ptr<MIMEParseTree> parseTreeWithString(std::string source);

  std::unique_ptr<MIMEParseTree> parse();
  // Misnesting reports made during the last parse (also logged).
  const std::vector<std::string>& errors() const { return _errors; }

 private:
  std::string _source;
  std::vector<std::string> _errors;
};

}  // namespace mirabox
