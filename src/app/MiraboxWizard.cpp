/*
 * Posts a shared decision, reads it back as soon as the post returns, and runs the presenter only
 * if no observer has cleared it.
 */
#include "app/MiraboxWizard.h"

#include "foundation/NotificationCenter.h"

namespace mirabox {

MiraboxWizard& MiraboxWizard::defaultWizard() {
  static MiraboxWizard wizard;
  return wizard;
}

bool MiraboxWizard::activate() {
  auto decision = std::make_shared<WizardDecision>();
  tq::NotificationCenter::defaultCenter().post(kWizardWillActivateNotification, this,
                                               {{kWizardShouldActivateKey, decision}});
  // Reset before the presenter runs, so that its setCancelled() lasts and an earlier cancel is
  // forgotten even after a veto.
  _cancelled = false;
  if (!decision->shouldActivate) return false;
  if (_presenter) _presenter();
  return true;
}

}  // namespace mirabox
