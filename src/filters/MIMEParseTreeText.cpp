/*
 * Works out the displayed text once, at construction, from the raw run that the base class keeps
 * as its tag.
 */
#include "filters/MIMEParseTreeText.h"

#include "filters/TextConversion.h"

namespace mirabox {

namespace {
// Looks at every enclosing tag, so text in <bold> inside <nofill> keeps its line feeds too.
bool insideNofill(const MIMEParseTree* node) {
  for (; node; node = node->parent())
    if (!node->isText() && node->tagName() == "nofill") return true;
  return false;
}
}  // namespace

MIMEParseTreeText::MIMEParseTreeText(MIMEParseTree* parent, std::string raw)
    : MIMEParseTree(parent, std::move(raw)), _shouldFixNewlines(!insideNofill(parent)) {
  const std::string& r = tag();
  _text.reserve(r.size());
  for (size_t i = 0; i < r.size(); ++i) {
    char c = r[i];
    // Pairs are taken from the left: "<<<" gives "<<", one for the pair and one for the single "<"
    // left over.
    if (c == '<' && i + 1 < r.size() && r[i + 1] == '<') {
      _text += '<';
      ++i;
      continue;
    }
    if (c == '\n' && _shouldFixNewlines) {
      size_t n = 1;
      while (i + n < r.size() && r[i + n] == '\n') ++n;
      if (n == 1)
        _text += ' ';
      else
        _text.append(n - 1, '\n');
      i += n - 1;
      continue;
    }
    _text += c;
  }
}

uint64_t MIMEParseTreeText::textLength() const { return TextConversion::utf16Length(_text); }

}  // namespace mirabox
