// The application's one-time defaults set-up: registers the computed and
// registered defaults, runs the setup-wizard check (the wizard shows itself
// only on a first launch), stamps "Version" and warns about missing external
// programs needed for NeXTmail.
#pragma once

#include <string>

#include "foundation/Notification.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/Version.h"

namespace mirabox {

inline constexpr const char* kApplicationVersion = tq::kApplicationVersion;

class MiraboxDefaultHandler {
 public:
  MiraboxDefaultHandler();   // init
  ~MiraboxDefaultHandler();

  // The table registered at start-up, in order.
  static tq::TQDefaultsHandler::Table registeredDefaults();
  // The user's e-mail address as the mailer derives it: login@host.
  static std::string currentUserEmailAddress();

  bool runSetupWizard();
  void wizardWillActivate(const tq::Notification& n);
  // Whether the wizard showed itself during this launch.
  bool wizardWasShown() const { return _wizardShown; }

 private:
  void checkExternalPrograms();
  bool _wizardShown = false;
};

}  // namespace mirabox
