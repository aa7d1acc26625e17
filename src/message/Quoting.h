// Line quoting for replies: every line of a range begins with a prefix
// ("> " unless another is given), an empty last line after a final line feed
// included. The mutating forms change the caller's string; the others return
// a new string.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

inline constexpr std::string_view kDefaultQuotePrefix = "> ";

// location and length are byte positions in text; a range reaching past the
// end is cut at the end.
void quoteRangeWithQuotePrefix(std::string& text, size_t location, size_t length, std::string_view prefix);
void quoteWithQuotePrefix(std::string& text, std::string_view prefix);
void quote(std::string& text);
std::string quotedStringWithQuotePrefix(std::string_view text, std::string_view prefix);
std::string quotedString(std::string_view text);

}  // namespace mirabox
