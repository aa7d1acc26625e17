/*
 * Converts the quotation header between its stored form, which normally ends with a line feed, and
 * the one-line field that shows it without one: storedQuoteHeader adds the feed on saving and
 * displayPreferences takes it off.
 */
#include "app/QuotingPreferences.h"

#include "foundation/TQDefaultsHandler.h"

namespace mirabox {

QuotingPreferences::QuotingPreferences() {
  add({"QuotePrefix", "Prefix of quoted lines", Kind::Text});
  add({"QuoteHeader", "Line above a quotation", Kind::Text});
  add({"QuoteCursorPositionAtEnd", "Put the insertion point after the quotation", Kind::Switch});
}

std::string QuotingPreferences::storedQuoteHeader(const std::string& typed) {
  if (typed.empty()) return typed;
  if (typed.back() == '\n') return typed;
  if (typed.size() >= 2 && typed.compare(typed.size() - 2, 2, "\\n") == 0) return typed;
  return typed + "\n";
}

void QuotingPreferences::displayPreferences() {
  PreferencePanel::displayPreferences();
  // A one-line field: the final line feed is implied.
  std::string header = value("QuoteHeader");
  if (!header.empty() && header.back() == '\n') header.pop_back();
  show("QuoteHeader", header);
}

bool QuotingPreferences::save(std::string* error) {
  std::string typed = value("QuoteHeader");
  // The field holds the stored form just for the base class's save; the typed text goes back
  // whether that answers true or false.
  show("QuoteHeader", storedQuoteHeader(typed));
  bool saved = PreferencePanel::save(error);
  show("QuoteHeader", typed);
  return saved;
}

}  // namespace mirabox
