// One node of a text/enriched parse tree: an opening tag as written ("<bold>")
// with its children, or (MIMEParseTreeText) a run of raw text. The root has
// no tag. Each node records the range of displayed characters it produced.
// A node owns its children; the parent pointer does not own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filters/TextRange.h"
#include "foundation/Notification.h"

namespace mirabox {

class MIMEParseTree {
 public:
  MIMEParseTree(MIMEParseTree* parent, std::string tag);  // initWithParent:tag:
  virtual ~MIMEParseTree();

  MIMEParseTree* parent() const { return _parent; }
  const std::vector<std::unique_ptr<MIMEParseTree>>& children() const { return _children; }
  MIMEParseTree* addChild(std::unique_ptr<MIMEParseTree> child);
  tq::UserInfo& userInfo() { return _userInfo; }
  const std::string& tag() const { return _tag; }
  // The tag's name in lower case, without brackets or "/": "bold".
  std::string tagName() const;
  virtual bool isText() const { return false; }

  // The raw text of the first text child of the first "<param>" child.
  std::optional<std::string> parameters() const;
  void evaluate() {}

  void setRange(TextRange range) { _range = range; }
  TextRange range() const { return _range; }
  // A text node's displayed length; else the sum over the children.
  virtual uint64_t textLength() const;
  // A readable dump: tags nested by indentation.
  std::string description() const;

 private:
  void describe(std::string& out, int depth) const;

  MIMEParseTree* _parent;
  std::string _tag;
  std::vector<std::unique_ptr<MIMEParseTree>> _children;
  tq::UserInfo _userInfo;
  TextRange _range{0, 0};
};

}  // namespace mirabox
