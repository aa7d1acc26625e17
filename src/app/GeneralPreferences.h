// The "General" preference panel: listing deleted messages, hiding on an
// automatic launch, the mailbox browser at start-up, and the rich-text and
// fixed-width fonts.
#pragma once

#include "app/PreferencePanel.h"

namespace mirabox {

class GeneralPreferences : public PreferencePanel {
 public:
  GeneralPreferences();
  std::string title() const override { return "General"; }
};

}  // namespace mirabox
