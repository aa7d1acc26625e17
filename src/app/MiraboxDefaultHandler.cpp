/*
 * Constructing the handler carries out the start-up steps in a fixed order: register defaults,
 * offer the wizard, stamp the version, check the helper programs. The stored "Version" links the
 * steps and the launches: while it is unset the wizard may show, and once it is stamped
 * wizardWillActivate() vetoes it. A cancelled wizard leaves the constructor before the stamp, so
 * the next launch counts as a first one again.
 */
#include "app/MiraboxDefaultHandler.h"

#include "app/MiraboxWizard.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

std::string MiraboxDefaultHandler::currentUserEmailAddress() {
  return tq::stringWithFormat("%s@%s", tq::ProcessInfo::loginName().c_str(), tq::ProcessInfo::hostName().c_str());
}

tq::TQDefaultsHandler::Table MiraboxDefaultHandler::registeredDefaults() {
  tq::TQColor black{0, 0, 0, 1}, white{1, 1, 1, 1};
  return {
      {"MessageForegroundColor", black.description()},
      {"MessageBackgroundColor", white.description()},
      {"MailDirectory", "/var/mail"},
      {"MailFrom", currentUserEmailAddress()},
      {"TimeScale", "1"},
      {"LockFileRetries", "60"},
      {"LockFileTimeout", "1000000"},
      {"SpoolUsername", tq::ProcessInfo::loginName()},
      {"TimedMailRetrieval", "0"},
      {"ContinueAfterFailedAPOP", "NO"},
  };
}

MiraboxDefaultHandler::MiraboxDefaultHandler() {
  tq::TQDefaultsHandler::mainHandler().initWithDefaults(registeredDefaults());
  _wizardShown = runSetupWizard();
  // A cancelled wizard ends the program; it runs again at the next start.
  if (_wizardShown && MiraboxWizard::defaultWizard().wasCancelled()) return;
  // After the wizard, so that a first launch still sees no version.
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  defaults.setObject(tq::PlistValue(kApplicationVersion), "Version");
  std::string reason;
  // A failed write is only logged and start-up goes on.
  if (!defaults.synchronize(&reason)) tq::ErrorHandler::mainHandler().logError(reason);
  checkExternalPrograms();
}

MiraboxDefaultHandler::~MiraboxDefaultHandler() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

bool MiraboxDefaultHandler::runSetupWizard() {
  MiraboxWizard& wizard = MiraboxWizard::defaultWizard();
  // Observes only for the length of activate(), which posts the notification and reads the
  // decision before it returns. The observer has to be in place first, or nothing would veto the
  // wizard on later launches.
  tq::NotificationCenter::defaultCenter().addObserver(this, kWizardWillActivateNotification, &wizard,
                                                      [this](const tq::Notification& n) { wizardWillActivate(n); });
  bool shown = wizard.activate();
  tq::NotificationCenter::defaultCenter().removeObserver(this, kWizardWillActivateNotification, &wizard);
  return shown;
}

void MiraboxDefaultHandler::wizardWillActivate(const tq::Notification& n) {
  if (n.sender != &MiraboxWizard::defaultWizard()) return;
  // The notification carries a shared pointer, so the change made here reaches the very object
  // that activate() is about to read.
  auto decision = n.value<std::shared_ptr<WizardDecision>>(kWizardShouldActivateKey);
  if (!decision || !*decision) return;
  if (tq::TQUserDefaults::standardUserDefaults().stringForKey("Version")) (*decision)->shouldActivate = false;
}

void MiraboxDefaultHandler::checkExternalPrograms() {
  struct Program {
    const char* key;
    const char* warning;
  };
  static const Program programs[] = {
      {"GnutarPath",
       "Default executable not found at path: %@.  This executable is needed for encoding and decoding NeXTmail."},
      {"CompressPath", "Default executable not found at path: %@.  This executable is needed for encoding NeXTmail."},
      {"UncompressPath", "Default executable not found at path: %@.  This executable is needed decoding NeXTmail."},
  };
  auto& handler = tq::TQDefaultsHandler::mainHandler();
  for (const auto& p : programs) {
    // A setting without a value becomes an empty path, which is warned about just like a path
    // where no file exists.
    std::string path = handler.defaultValue(p.key).value_or("");
    if (!path.empty() && tq::FileManager::fileExists(path)) continue;
    std::string text = tq::localized(p.warning);
    tq::replaceAll(text, "%@", path);
    tq::ErrorHandler::mainHandler().logWarning(text);
  }
}

}  // namespace mirabox
