// MailboxName: a UTF-8 walk over each component.
#include "store/MailboxName.h"

#include "foundation/TQString.h"

namespace mirabox {
namespace {

// The reason a component is not acceptable, or empty.
std::string componentProblem(std::string_view c) {
  if (c.empty()) return "a name part is empty";
  if (c == "." || c == "..") return "a name part is \".\" or \"..\"";
  if (c.size() > MailboxName::kMaximumComponentLength) return "a name part is too long";
  size_t i = 0;
  while (i < c.size()) {
    unsigned char b = static_cast<unsigned char>(c[i]);
    if (b < 0x20 || b == 0x7F) return "the name holds a control character";
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
    if (n == 0 || b > 0xF4 || i + n > c.size()) return "the name is not valid UTF-8";
    uint32_t cp = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cont = static_cast<unsigned char>(c[i + k]);
      if ((cont & 0xC0) != 0x80) return "the name is not valid UTF-8";
      cp = cp << 6 | (cont & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return "the name is not valid UTF-8";
    if (cp >= 0x80 && cp <= 0x9F) return "the name holds a control character";
    i += n;
  }
  return "";
}

}  // namespace

std::vector<std::string> MailboxName::components(std::string_view name, std::string* reason) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string problem = componentProblem(part);
    bool folder = slash != std::string_view::npos;
    if (problem.empty() && folder && tq::hasSuffix(part, ".mbox")) problem = "a folder name ends in \".mbox\"";
    if (!problem.empty()) {
      if (reason) *reason = tq::stringWithFormat("The mailbox name \"%.*s\" is not acceptable: %s",
                                                 static_cast<int>(name.size()), name.data(), problem.c_str());
      return {};
    }
    parts.emplace_back(part);
    if (!folder) break;
    start = slash + 1;
  }
  return parts;
}

}  // namespace mirabox
