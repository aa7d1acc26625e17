/*
 * Turns the source into a tree in one pass from "<" to "<". Text is gathered until a real tag cuts
 * it off, then added as a child of the innermost open node; an opening tag moves that position
 * down and a matching closing tag moves it back up. A stack of open tags decides what matches.
 */
#include "filters/MIMERichTextParser.h"

#include <cctype>
#include <vector>

#include "filters/MIMEParseTreeText.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"

namespace mirabox {

namespace {
bool isTagNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; }

// The length of a tag "<" ["/"] name ">" starting at pos, or 0.
size_t tagLengthAt(std::string_view s, size_t pos) {
  size_t i = pos + 1;
  if (i < s.size() && s[i] == '/') ++i;
  size_t nameStart = i;
  while (i < s.size() && isTagNameChar(static_cast<unsigned char>(s[i]))) ++i;
  if (i == nameStart || i >= s.size() || s[i] != '>') return 0;
  return i + 1 - pos;
}
}  // namespace

MIMERichTextParser::MIMERichTextParser(std::string source) : _source(std::move(source)) {}

std::unique_ptr<MIMERichTextParser> MIMERichTextParser::parserWithString(std::string source) {
  return std::make_unique<MIMERichTextParser>(std::move(source));
}

std::unique_ptr<MIMEParseTree> MIMERichTextParser::parseTreeWithString(std::string source) {
  // The temporary parser takes its errors with it, so here misnesting shows only in the log. The
  // tree holds copies of the text and outlives the source.
  return MIMERichTextParser(std::move(source)).parse();
}

std::unique_ptr<MIMEParseTree> MIMERichTextParser::parse() {
  _errors.clear();
  auto root = std::make_unique<MIMEParseTree>(nullptr, "");
  MIMEParseTree* current = root.get();
  // Open tags, innermost last; each with the node it made (nullptr for an
  // opening beyond the depth cap, which makes no node).
  std::vector<std::pair<std::string, MIMEParseTree*>> open;
  size_t depthWithNodes = 0;
  std::string_view s = _source;
  size_t textStart = 0, i = 0;
  auto addText = [&](size_t end) {
    if (end > textStart) current->addChild(std::make_unique<MIMEParseTreeText>(current, std::string(s.substr(textStart, end - textStart))));
  };
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    size_t run = lt;
    while (run < s.size() && s[run] == '<') ++run;
    size_t tagStart = run - 1;
    size_t length = tagLengthAt(s, tagStart);
    // No tag here: textStart stays put, so the brackets remain part of the running text.
    if (length == 0) {
      i = run;
      continue;
    }
    // The run includes the tag's own "<". "<<bold>" has two and is literal; "<<<bold>" has three,
    // so the first two stay text and the third opens the tag.
    if ((run - lt) % 2 == 0) {  // "<<name>": literal text
      i = tagStart + length;
      continue;
    }
    addText(tagStart);
    std::string tag(s.substr(tagStart, length));
    textStart = i = tagStart + length;
    if (tag[1] == '/') {
      std::string name = tq::lowercase(std::string_view(tag).substr(2, tag.size() - 3));
      // Names are compared without case. In "<bold><italic>x</bold>" the closing tag meets
      // "<italic>": it is reported and dropped from the text, and both tags stay open to the end.
      if (open.empty() || tq::lowercase(std::string_view(open.back().first).substr(1, open.back().first.size() - 2)) != name) {
        std::string opening = open.empty() ? std::string() : open.back().first;
        std::string report = tq::stringWithFormat("Invalid tag sequences for beginning tag (%s) and ending tag (%s)",
                                                  opening.c_str(), tag.c_str());
        _errors.push_back(report);
        TQ_LOG_ERROR("MIMERichTextParser", "%s", report.c_str());
        continue;
      }
      if (open.back().second) {
        current = open.back().second->parent();
        --depthWithNodes;
      }
      open.pop_back();
      continue;
    }
    // The tag is still stacked, without a node, so that its closing tag matches and leaves current
    // where it is.
    if (depthWithNodes >= kMaxDepth) {
      open.emplace_back(tag, nullptr);
      continue;
    }
    current = current->addChild(std::make_unique<MIMEParseTree>(current, tag));
    open.emplace_back(tag, current);
    ++depthWithNodes;
  }
  addText(s.size());
  return root;
}

}  // namespace mirabox
