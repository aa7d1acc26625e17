/*
 * Answers questions about parsed values and response words by exact kind, so a quoted string never
 * passes for an atom.
 */
#include "retrieval/ImapResponse.h"

#include "foundation/TQString.h"

namespace mirabox {

bool ImapValue::isAtom(const char* upper) const { return kind == Atom && tq::equalsIgnoringCase(text, upper); }

const ImapValue* ImapValue::fetchItem(const char* key) const {
  if (kind != List) return nullptr;
  // Keys sit at even places, so a value spelled like a key isn't matched and an odd last item is
  // ignored.
  for (size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i].kind == Atom && tq::equalsIgnoringCase(items[i].text, key)) return &items[i + 1];
  return nullptr;
}

std::optional<std::string> ImapValue::stringValue() const {
  if (kind == String || kind == Atom || kind == Number) return text;
  return std::nullopt;
}

bool ImapResponse::isStatus() const {
  return type == "OK" || type == "NO" || type == "BAD" || type == "BYE" || type == "PREAUTH";
}

}  // namespace mirabox
