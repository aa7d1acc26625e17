// ">From " escaping of outgoing text (see FromLineEscaping.h).
#include "message/FromLineEscaping.h"

namespace mirabox {

bool FromLineEscaping::escape(std::string& text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, 5, "From ") == 0) {
      // Takes over the text since the last cut. copied then stands on the "F", so the line itself
      // follows with the next append: "a\nFrom b" is put together from "a\n", ">" and "From b".
      out.append(text, copied, at - copied);
      out += '>';
      copied = at;
      changed = true;
    }
    size_t newline = text.find('\n', at);
    if (newline == std::string::npos) break;
    at = newline + 1;
  }
  if (!changed) return false;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string FromLineEscaping::escaped(std::string_view text) {
  std::string s(text);
  escape(s);
  return s;
}

}  // namespace mirabox
