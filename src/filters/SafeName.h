// The one function every name from outside passes before it becomes a file
// name (attachment names, names inside RTFD documents, folder names): the
// result is a single, harmless path component that cannot leave the
// directory it is created in. Values only.
//
// Rules: only the text after the last "/" or "\" is kept; control characters
// (C0, DEL, C1) and the bidirectional override and isolate marks are
// dropped; bytes that are not UTF-8 become "_"; surrounding spaces are
// trimmed; a leading "-" becomes "_" (so a name is never read as a program
// option); the name is cut to 255 bytes on a character boundary, keeping
// its extension; and a result that is empty, "." or ".." is replaced by the
// fallback.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

class SafeName {
 public:
  static constexpr size_t kMaximumLength = 255;

  static std::string fileName(std::string_view name, std::string_view fallback = "Untitled");
  // True when fileName() would leave the name as it is.
  static bool isSafe(std::string_view name);
  // "name-2.ext", "name-3.ext", ...: the n-th alternative for a taken name
  // (n >= 2), itself a safe name.
  static std::string numberedName(std::string_view safeName, unsigned n);
};

}  // namespace mirabox
