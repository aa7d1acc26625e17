// Writes header values that hold non-ASCII text as RFC 2047 encoded words
// ("=?UTF-8?B?...?="), each at most 75 characters, so that a header stays
// 7-bit on the wire. Unstructured fields (Subject, Comments, ...) are
// encoded where they hold 8-bit text; address fields (From, To, Cc, Bcc,
// Reply-To, Sender) only in their display names, so the addresses
// themselves stay readable to every server. Results are new values.
#pragma once

#include <string>
#include <string_view>

#include "message/Header.h"

namespace mirabox {

class EncodedWordWriter {
 public:
  static constexpr size_t kMaximumWordLength = 75;

  // The value with every run of words holding 8-bit text encoded; several
  // encoded words are separated by blanks, where the header folds.
  static std::string encodedUnstructuredValue(std::string_view utf8);
  // An address list with its display names (phrases and quoted strings
  // before "<") encoded where they hold 8-bit text.
  static std::string encodedAddressListValue(std::string_view utf8);
  // Every field of the header whose value holds 8-bit text, rewritten in place.
  static void encodeHeader(Header& header);

  // The encoded words for a text, split at character boundaries.
  static std::string encodedWords(std::string_view utf8);
};

}  // namespace mirabox
