// MailboxName: a UTF-8 walk over each component.
#include "store/MailboxName.h"

#include "foundation/TQString.h"
#include "foundation/UTF8.h"

namespace mirabox {
namespace {

// The reason a component is not acceptable, or empty.
std::string componentProblem(std::string_view c) {
  if (c.empty()) return "a name part is empty";
  if (c == "." || c == "..") return "a name part is \".\" or \"..\"";
  if (c.size() > MailboxName::kMaximumComponentLength) return "a name part is too long";
  size_t i = 0;
  while (i < c.size()) {
    // A plain char may be signed, and a byte such as 0xC3 would then be negative and pass for a
    // control character in the next test.
    unsigned char b = static_cast<unsigned char>(c[i]);
    if (b < 0x20 || b == 0x7F) return "the name holds a control character";
    if (b < 0x80) {
      ++i;
      continue;
    }
    tq::UTF8::Sequence s = tq::UTF8::decode(c, i);
    if (!s.valid) return "the name is not valid UTF-8";
    // C1 controls are two bytes in UTF-8 (U+0085 is C2 85), so the byte test above cannot see
    // them; they show only after decoding.
    if (s.codePoint >= 0x80 && s.codePoint <= 0x9F) return "the name holds a control character";
    i += s.length;
  }
  return "";
}

}  // namespace

// Splits at each "/" and stops at the first bad part, so no partial list is returned. "a/b.mbox"
// gives two parts, while "b.mbox/a" is refused. The text after the last slash is checked too:
// "a/", "/a" and "" each yield an empty part and fail, so an empty result means refusal.
std::vector<std::string> MailboxName::components(std::string_view name, std::string* reason) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string problem = componentProblem(part);
    bool folder = slash != std::string_view::npos;
    if (problem.empty() && folder && tq::hasSuffix(part, ".mbox")) problem = "a folder name ends in \".mbox\"";
    if (!problem.empty()) {
      if (reason)
        *reason = tq::stringWithFormat("The mailbox name \"%.*s\" is not acceptable: %s", static_cast<int>(name.size()),
                                       name.data(), problem.c_str());
      return {};
    }
    parts.emplace_back(part);
    if (!folder) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace mirabox
