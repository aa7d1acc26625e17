// The first-run setup wizard's hook. Activating it posts
// "TQWizardWillActivate" with a decision that observers may veto; only when
// no one vetoes is the wizard shown, by the presenter that the desktop
// program installs (the command-line driver installs none). The presenter
// runs the wizard (SetupWizard, in its window) to its end and, when the
// user cancelled it, says so with setCancelled: the program then ends
// before launch, and the wizard runs again at the next start.
#pragma once

#include <functional>
#include <memory>

namespace mirabox {

inline constexpr const char* kWizardWillActivateNotification = "TQWizardWillActivate";
inline constexpr const char* kWizardShouldActivateKey = "TQWizardShouldActivate";

// The mutable user info of TQWizardWillActivate: set shouldActivate false to veto.
struct WizardDecision {
  bool shouldActivate = true;
};

class MiraboxWizard {
 public:
  static MiraboxWizard& defaultWizard();

  // Returns whether the wizard was to be shown.
  bool activate();
  void setPresenter(std::function<void()> presenter) { _presenter = std::move(presenter); }
  // The user cancelled the wizard of the last activation.
  bool wasCancelled() const { return _cancelled; }
  void setCancelled(bool cancelled) { _cancelled = cancelled; }

 private:
  std::function<void()> _presenter;
  bool _cancelled = false;
};

}  // namespace mirabox
