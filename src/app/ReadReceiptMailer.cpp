// Read receipts over SMTP (see ReadReceiptMailer.h).
#include "app/ReadReceiptMailer.h"

#include "filters/ReadReceipt.h"
#include "foundation/TQUserDefaults.h"
#include "sending/TQSMTPMailer.h"

namespace mirabox {

void ReadReceiptMailer::install() { ReadReceipt::setSender(sendReceipt); }

bool ReadReceiptMailer::sendReceipt(const Message& receipt, std::string* error) {
  TQSMTPMailer mailer;
  // Read at each call, so a changed MailHost holds for the next receipt; an unset one becomes the
  // empty string.
  mailer.setMailhost(tq::TQUserDefaults::standardUserDefaults().stringForKey("MailHost").value_or(""));
  if (mailer.sendMessage(receipt)) return true;
  // The text is written only on failure, and only if the caller passed a place for it.
  if (error) *error = mailer.error();
  return false;
}

}  // namespace mirabox
