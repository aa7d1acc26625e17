// Quoting: the prefix before the range and after every line feed inside it,
// built in one pass into a new buffer.
#include "message/Quoting.h"

#include <cstring>

namespace mirabox {

void quoteRangeWithQuotePrefix(std::string& text, size_t location, size_t length, std::string_view prefix) {
  if (location > text.size()) location = text.size();
  if (length > text.size() - location) length = text.size() - location;
  std::string out;
  out.reserve(text.size() + prefix.size() * (2 + length / 40));
  out.append(text, 0, location);
  out.append(prefix);
  for (size_t i = location; i < location + length; ++i) {
    out += text[i];
    if (text[i] == '\n') out.append(prefix);
  }
  out.append(text, location + length, std::string::npos);
  text = std::move(out);
}

void quoteWithQuotePrefix(std::string& text, std::string_view prefix) {
  quoteRangeWithQuotePrefix(text, 0, text.size(), prefix);
}

void quote(std::string& text) { quoteWithQuotePrefix(text, kDefaultQuotePrefix); }

std::string quotedStringWithQuotePrefix(std::string_view text, std::string_view prefix) {
  std::string copy(text);
  quoteWithQuotePrefix(copy, prefix);
  return copy;
}

std::string quotedString(std::string_view text) { return quotedStringWithQuotePrefix(text, kDefaultQuotePrefix); }

}  // namespace mirabox
