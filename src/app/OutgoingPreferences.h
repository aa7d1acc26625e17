// The "Outgoing Mail" preference panel: the mail server and the sender,
// keeping a copy of sent mail, asking for read receipts, showing expanded
// aliases, the mail type of new messages and the character set for text
// that needs more than ASCII.
#pragma once

#include "app/PreferencePanel.h"

namespace mirabox {

class OutgoingPreferences : public PreferencePanel {
 public:
  OutgoingPreferences();
  std::string title() const override { return "Outgoing Mail"; }
};

}  // namespace mirabox
