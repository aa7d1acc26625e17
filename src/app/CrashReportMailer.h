// Sends a crash report, once the user has agreed, to the "TQMailRecipient"
// setting (empty by default: there is no built-in address) through the SMTP
// mailer ("MailHost", from "MailFrom"), with the report's subject line and
// its text as the body.
#pragma once

#include <string>

namespace mirabox {

class CrashReportMailer {
 public:
  static constexpr const char* kRecipientKey = "TQMailRecipient";
  // The text saying how to set the recipient, for when it is empty.
  static std::string missingRecipientText();
  static std::string recipient();
  // False with the reason (no recipient, unreadable report, the mailer's error).
  static bool send(const std::string& reportPath, std::string* error);
};

}  // namespace mirabox
