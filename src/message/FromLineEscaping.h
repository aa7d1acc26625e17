// Escapes the lines of outgoing mail that a mailbox file would read as the
// start of a new message: a "From " at the start of the text or of any line
// gets a ">" in front ("From " -> ">From "). "From" without the space, and
// lines already escaped, are left alone. Values only.
#pragma once

#include <string>
#include <string_view>

namespace mirabox {

class FromLineEscaping {
 public:
  // True when something was escaped.
  static bool escape(std::string& text);
  static std::string escaped(std::string_view text);
};

}  // namespace mirabox
