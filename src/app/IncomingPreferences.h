// The "Incoming Mail" preference panel: automatic retrieval every so many
// minutes, retrieval at start-up, the answer to read-receipt requests and
// further spool files. Saving applies the retrieval interval at once: the
// fetcher's repeating fetch restarts with the minutes times 60 divided by
// "TimeScale" (a scale of 0 read as 1), or stops when automatic retrieval is
// off; turned on with no positive number of minutes it takes 5.
#pragma once

#include "app/PreferencePanel.h"

namespace mirabox {

class IncomingPreferences : public PreferencePanel {
 public:
  static constexpr const char* kAutomaticRetrievalKey = "AutomaticRetrieval";  // the panel's own switch
  static constexpr long long kDefaultMinutes = 5;

  IncomingPreferences();
  std::string title() const override { return "Incoming Mail"; }
  void displayPreferences() override;
  bool save(std::string* error) override;
};

}  // namespace mirabox
