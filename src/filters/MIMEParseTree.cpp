/*
 * Holds a tree of tags and texts in which a node owns its children and keeps a plain pointer to
 * its parent. Lookups and the printed description walk down from a node, while destruction uses a
 * list instead of recursion.
 */
#include "filters/MIMEParseTree.h"

#include "foundation/TQString.h"

namespace mirabox {

MIMEParseTree::MIMEParseTree(MIMEParseTree* parent, std::string tag) : _parent(parent), _tag(std::move(tag)) {}

MIMEParseTree::~MIMEParseTree() {
  // Deep trees are torn down without deep recursion.
  std::vector<std::unique_ptr<MIMEParseTree>> pending;
  pending.swap(_children);
  while (!pending.empty()) {
    std::unique_ptr<MIMEParseTree> node = std::move(pending.back());
    pending.pop_back();
    for (auto& c : node->_children) pending.push_back(std::move(c));
    // The node now dies without children, so its own destructor has nothing to loop over and the
    // stack stays shallow.
    node->_children.clear();
  }
}

// Does not set the child's parent; that is given to its constructor. The returned pointer survives
// later additions, as only the owning pointers move.
MIMEParseTree* MIMEParseTree::addChild(std::unique_ptr<MIMEParseTree> child) {
  _children.push_back(std::move(child));
  return _children.back().get();
}

// "</Bold>" and "<bold>" both give "bold".
std::string MIMEParseTree::tagName() const {
  std::string_view t = _tag;
  if (!t.empty() && t.front() == '<') t.remove_prefix(1);
  if (!t.empty() && t.front() == '/') t.remove_prefix(1);
  if (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return tq::lowercase(t);
}

// Only the first param child counts: if it holds no text, later ones are not tried.
std::optional<std::string> MIMEParseTree::parameters() const {
  for (const auto& c : _children) {
    if (c->isText() || c->tagName() != "param") continue;
    for (const auto& t : c->_children)
      if (t->isText()) return t->_tag;
    return std::nullopt;
  }
  return std::nullopt;
}

uint64_t MIMEParseTree::textLength() const {
  uint64_t n = 0;
  for (const auto& c : _children) n += c->textLength();
  return n;
}

std::string MIMEParseTree::description() const {
  std::string out;
  describe(out, 0);
  return out;
}

void MIMEParseTree::describe(std::string& out, int depth) const {
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += isText() ? tq::stringWithFormat("\"%s\"\n", _tag.c_str()) : (_tag.empty() ? "(root)\n" : _tag + "\n");
  // Nodes at depth 65 are still printed, but not their children, which bounds the recursion.
  if (depth > 64) return;
  for (const auto& c : _children) c->describe(out, depth + 1);
}

}  // namespace mirabox
