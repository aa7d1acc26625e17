// Links in displayed text (see Urlifier.h).
#include "filters/Urlifier.h"

#include "filters/TextView.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

// ASCII only, on purpose: linksInText narrows what it accepts to char. An accented letter
// therefore counts as a word boundary, so a scheme right after one still starts a link.
bool isAlnum(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Tested only on the first character after "//", where linksInText also refuses '.' and ':'. A
// bracket is let in because an IPv6 host begins with one.
bool isHostCharacter(char16_t c) { return isAlnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']'; }

bool isURLCharacter(char16_t c) {
  if (isAlnum(c)) return true;
  switch (c) {
    case ':':
    case '$':
    case '#':
    case '_':
    case '@':
    case '.':
    case '&':
    case '+':
    case '!':
    case '*':
    case '\'':
    case '(':
    case ')':
    case ',':
    case '=':
    case ';':
    case '/':
    case '~':
    case '?':
    case '%':
    case '-':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

bool isMailtoCharacter(char16_t c) { return isAlnum(c) || c == '_' || c == '@' || c == '.' || c == '-' || c == '+'; }

// Case-insensitive ASCII prefix at position i.
bool startsWith(std::u16string_view text, size_t i, std::string_view prefix) {
  // Callers keep i within the text, so the subtraction cannot wrap. Only the text is folded to
  // lower case; the prefix must already be.
  if (text.size() - i < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    char16_t c = text[i + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c - 'A' + 'a');
    if (c != static_cast<char16_t>(prefix[k])) return false;
  }
  return true;
}

// Drops sentence punctuation and unopened closing parentheses from the end.
size_t trimmedEnd(std::u16string_view text, size_t start, size_t end) {
  for (;;) {
    if (end <= start) return end;
    const char16_t last = text[end - 1];
    if (last == '.' || last == ',' || last == ';' || last == ':' || last == '!' || last == '?' || last == '\'' ||
        last == '*') {
      --end;
      continue;
    }
    if (last == ')' || last == ']') {
      const char16_t open = last == ')' ? '(' : '[';
      long depth = 0;
      // Counts over the whole candidate after each cut. For "a.org/f(b))." the full stop goes
      // first, then the depth is -1 and one parenthesis goes, then it is 0 and "a.org/f(b)" stays.
      for (size_t k = start; k < end; ++k) depth += text[k] == open ? 1 : text[k] == last ? -1 : 0;
      if (depth < 0) {
        --end;
        continue;
      }
    }
    return end;
  }
}

}  // namespace

std::vector<Urlifier::Link> Urlifier::linksInText(std::u16string_view text) {
  std::vector<Link> links;
  for (size_t i = 0; i < text.size();) {
    const bool wordStart = i == 0 || !isAlnum(text[i - 1]);
    size_t schemeLength = 0;
    bool mailto = false;
    if (wordStart) {
      if (startsWith(text, i, "https://"))
        schemeLength = 8;
      else if (startsWith(text, i, "http://"))
        schemeLength = 7;
      else if (startsWith(text, i, "mailto:"))
        schemeLength = 7, mailto = true;
    }
    if (!schemeLength) {
      ++i;
      continue;
    }
    size_t end = i + schemeLength;
    if (mailto) {
      while (end < text.size() && isMailtoCharacter(text[end])) ++end;
      while (end > i + schemeLength && (text[end - 1] == '.' || text[end - 1] == '-')) --end;
      std::u16string_view address = text.substr(i + schemeLength, end - i - schemeLength);
      const size_t at = address.find(u'@');
      // The first "@" must have at least one character on each side: "mailto:a@" has it at 1 of 2
      // characters and is refused.
      if (at == std::u16string_view::npos || at == 0 || at + 1 >= address.size()) {
        i += schemeLength;
        continue;
      }
    } else {
      if (end >= text.size() || !isHostCharacter(text[end]) || text[end] == '.' || text[end] == ':') {
        i += schemeLength;
        continue;
      }
      while (end < text.size() && isURLCharacter(text[end])) ++end;
      end = trimmedEnd(text, i + schemeLength, end);
      if (end == i + schemeLength) {
        i += schemeLength;
        continue;
      }
    }
    std::string url;
    for (size_t k = i; k < end; ++k) url += static_cast<char>(text[k]);  // ASCII only, by the character sets
    links.push_back(Link{TextRange{i, end - i}, std::move(url)});
    // The end lies beyond the scheme, so the scan moves forward and the links come out in text
    // order without overlap. Trimmed punctuation is scanned again as plain text.
    i = end;
  }
  return links;
}

bool Urlifier::isOpenableURL(std::string_view url) {
  std::string lower = tq::lowercase(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0;
}

void Urlifier::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                        TextView& representation) {
  auto& info = message->userInfo();
  auto top = info.find(kTopLevelMessageKey);
  if (top == info.end()) return;
  // The flag may be stored as a bool or as the string "YES". any_cast on a pointer gives null for
  // another type, and such a message is left without links.
  const bool* b = std::any_cast<bool>(&top->second);
  const std::string* s = std::any_cast<std::string>(&top->second);
  if (!(b && *b) && !(s && *s == "YES")) return;
  auto& storage = representation.textStorage();
  // The links are found before the first change and hold their own copies of the text. Adding
  // attributes moves no characters, so the later ranges stay right.
  for (const auto& link : linksInText(storage.characters())) {
    TextAttributes attributes;
    attributes.link = link.url;
    storage.addAttributesInRange(attributes, link.range);
  }
}

}  // namespace mirabox
