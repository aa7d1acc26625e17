// Reader and writer of the ASCII property-list text form: dictionaries
// "{ key = value; }", arrays "( a, b )", strings (bare words or quoted with
// C-style escapes), data "<0fbd 7777>", and // and /* */ comments. Also reads
// string-table files, a dictionary body without the braces.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/PlistValue.h"

namespace tq {

struct PlistError {
  std::string kind;  // "unterminated string", "unexpected character", ...
  size_t offset = 0; // byte offset in the input where the fault was found
  std::string message() const;
};

class PlistSerialization {
 public:
  // Parses text; on failure returns nothing and fills *error when given.
  static std::optional<PlistValue> read(std::string_view text, PlistError* error = nullptr);
  // Parses a strings file: "key" = "value"; pairs with no enclosing braces.
  static std::optional<PlistValue> readStrings(std::string_view text, PlistError* error = nullptr);
  // Reads a file; nothing when it is missing or malformed, the reason logged
  // to the console and returned in *reason when given.
  static std::optional<PlistValue> readFile(const std::string& path, std::string* reason = nullptr);

  static std::string write(const PlistValue& value);
  // Writes the text to path through a temporary file and a rename (mode 0600
  // unless the file exists, whose mode is kept). False plus *reason on failure.
  static bool writeFile(const PlistValue& value, const std::string& path, std::string* reason = nullptr);

  // Quotes a string when it is not a safe bare word.
  static std::string quotedString(std::string_view s);
};

}  // namespace tq
