// The "Quoting" preference panel: the prefix of quoted lines, the line
// above a quotation (stored with a final line feed unless it ends with one
// or with the two characters backslash and n) and where the insertion point
// goes in a reply.
#pragma once

#include "app/PreferencePanel.h"

namespace mirabox {

class QuotingPreferences : public PreferencePanel {
 public:
  QuotingPreferences();
  std::string title() const override { return "Quoting"; }
  void displayPreferences() override;
  bool save(std::string* error) override;

  // The "QuoteHeader" value stored for what was typed.
  static std::string storedQuoteHeader(const std::string& typed);
};

}  // namespace mirabox
