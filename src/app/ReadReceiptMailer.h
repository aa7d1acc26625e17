// Sends the read receipts the ReadReceipt filter builds: one SMTP mailer per
// receipt, to the outgoing server of "MailHost", on the receipt's worker
// thread. install() makes it the filter's sender; the program does so when
// it has finished launching.
#pragma once

#include <string>

#include "message/Message.h"

namespace mirabox {

class ReadReceiptMailer {
 public:
  static void install();
  // False with the server's or the connection's error text.
  static bool sendReceipt(const Message& receipt, std::string* error);
};

}  // namespace mirabox
