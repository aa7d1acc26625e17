// CrashReportMailer: one report, one mail, only when asked.
#include "app/CrashReportMailer.h"

#include "foundation/TQCrashReporter.h"
#include "foundation/TQUserDefaults.h"
#include "sending/TQSMTPMailer.h"

namespace mirabox {

namespace {
// The fallback serves only when the lookup yields no value; a stored empty string comes back
// empty.
std::string setting(const char* key, const std::string& fallback = "") {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or(fallback);
}
}  // namespace

std::string CrashReportMailer::recipient() { return setting(kRecipientKey); }

std::string CrashReportMailer::missingRecipientText() {
  return "no recipient for crash reports: set one with \"mirabox-cli defaults write TQMailRecipient ADDRESS\"";
}

// The recipient is checked first, so without one the report is not even opened. Every failure
// writes its reason through error, which must therefore not be null.
bool CrashReportMailer::send(const std::string& reportPath, std::string* error) {
  std::string to = recipient();
  if (to.empty()) {
    *error = missingRecipientText();
    return false;
  }
  std::string text;
  if (!tq::TQCrashReporter::readReport(reportPath, &text)) {
    *error = "cannot read the crash report " + reportPath;
    return false;
  }
  TQSMTPMailer mailer;
  // Without a "MailHost" setting the host name "mailhost" is used, whereas a missing "MailFrom" is
  // passed on as an empty sender.
  mailer.setMailhost(setting("MailHost", "mailhost"));
  if (!mailer.sendMailToFromSubjectMessage(to, setting("MailFrom"), tq::TQCrashReporter::subjectLine(text), text)) {
    *error = "the crash report was not sent: " + mailer.error();
    return false;
  }
  return true;
}

}  // namespace mirabox
