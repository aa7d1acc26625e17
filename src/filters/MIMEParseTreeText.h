// A text node of a text/enriched parse tree. Its displayed text turns "<<"
// into "<" and, outside <nofill>, a lone line feed into a blank and a run of
// n >= 2 line feeds into n - 1 line feeds.
#pragma once

#include "filters/MIMEParseTree.h"

namespace mirabox {

class MIMEParseTreeText : public MIMEParseTree {
 public:
  MIMEParseTreeText(MIMEParseTree* parent, std::string raw);

  bool isText() const override { return true; }
  bool shouldFixNewlines() const { return _shouldFixNewlines; }
  // The displayed text (UTF-8).
  const std::string& text() const { return _text; }
  uint64_t textLength() const override;

 private:
  bool _shouldFixNewlines;
  std::string _text;
};

}  // namespace mirabox
