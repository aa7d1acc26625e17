// The "Header Detail" preference panel: which header fields the message
// pane shows, in which order (the "ShownHeaders" of the user's
// "HeaderDetail.directives" in the resource directory; the fields it hides
// are kept), and how: the header font, field names bold or underlined, the
// header in its title colour, above or below the text. Saving writes the
// directives file atomically and reads it again at once, so the next
// message shown follows it; the display settings go through the defaults
// handler.
#pragma once

#include <string>
#include <vector>

#include "app/PreferencePanel.h"

namespace mirabox {

class HeaderDetailPreferences : public PreferencePanel {
 public:
  static constexpr const char* kShownHeadersKey = "ShownHeaders";

  HeaderDetailPreferences();
  std::string title() const override { return "Header Detail"; }
  void displayPreferences() override;
  bool save(std::string* error) override;

  // The field names of the list's text: one a line, each ending in a
  // colon, empty lines and repeats left out.
  static std::vector<std::string> fieldNames(const std::string& text);
  // "message-id:" as "Message-Id:".
  static std::string displayName(const std::string& name);
  // The user's copy of the directives.
  static std::string directivesPath();
};

}  // namespace mirabox
