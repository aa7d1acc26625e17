// Recipients that are neither addresses nor known aliases (see RecipientCheck.h).
#include "cli/RecipientCheck.h"

#include <algorithm>

#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "sending/TQAddress.h"
#include "sending/TQAddressBook.h"

namespace mirabox::cli {

namespace {
// Gathers the recipients that still have no usable domain after alias expansion and turns them
// into one refusal text. Both refusal() overloads pass a shared list through collectUnknown(),
// which appends each unknown name once, and refusalFor() returns nothing when the list stays
// empty. Expansion comes before the test, so an alias is judged by the addresses it stands for.
void collectUnknown(const std::string& text, std::vector<std::string>& unknown) {
  const TQAddressBook& book = TQAddressBook::defaultBook();
  for (const auto& recipient : TQAddressBook::emailStringsWithString(text)) {
    auto expanded = book.expandAddress(recipient);
    // A recipient whose expansion yields no value adds nothing to the list.
    for (const auto& a : expanded.value_or(std::vector<std::string>{})) {
      auto address = TQAddress::addressWithString(a);
      // The test uses the bare address, so an "@" in a display name does not count. Text that does
      // not parse as an address is tested as it stands.
      std::string bare = address ? address->simpleDescription() : a;
      // Refuses "bob", "@host" and "bob@". The search comes first, so front() and back() are never
      // called on an empty string.
      if (bare.find('@') == std::string::npos || bare.front() == '@' || bare.back() == '@')
        if (std::find(unknown.begin(), unknown.end(), a) == unknown.end()) unknown.push_back(a);
    }
  }
}

std::optional<std::string> refusalFor(const std::vector<std::string>& unknown) {
  if (unknown.empty()) return std::nullopt;
  std::string names = tq::join(unknown, ", ");
  return (unknown.size() == 1 ? "not an address and not one of your aliases: " : "not addresses and not aliases: ") +
         names + " (give user@domain, or add an alias with \"mirabox-cli aliases add NAME ADDR...\")";
}
}  // namespace

std::optional<std::string> RecipientCheck::refusal(const std::string& addresses) {
  std::vector<std::string> unknown;
  collectUnknown(addresses, unknown);
  return refusalFor(unknown);
}

std::optional<std::string> RecipientCheck::refusal(const Header& header) {
  std::vector<std::string> unknown;
  for (const auto& field : {header.to(), header.cc()})
    if (field) collectUnknown(*field, unknown);
  if (!header.bcc().empty()) collectUnknown(header.bcc(), unknown);
  // Bcc recipients are looked for both in bcc() and in the header's own Bcc field; a name unknown
  // in both is still reported once.
  if (auto line = header.substringForKey(Header::keyAtIndex(Header::kBcc))) collectUnknown(*line, unknown);
  return refusalFor(unknown);
}

}  // namespace mirabox::cli
