// Reading header values for display, sorting and search: a value is
// unfolded and its RFC 2047 encoded words ("=?charset?B?...?=" and
// "=?charset?Q?...?=") are decoded into UTF-8; the blanks between two
// adjacent encoded words are dropped, and adjacent words in one charset are
// joined before conversion so that a character split between them survives.
// Text outside encoded words is unlabeled 8-bit text (UTF-8, else
// windows-1252). Control characters become spaces, so a decoded value is
// always one line. The stored header is never changed.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

class EncodedWords {
 public:
  static std::string decodedHeaderValue(std::string_view value);
};

}  // namespace mirabox
