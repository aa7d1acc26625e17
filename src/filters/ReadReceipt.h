// The read-receipt filter (priority 90000). Outgoing, it asks for a receipt
// when the message's user info has TQReadReceipt true. Displayed, a message
// shown whole that asks for one has the request cleared in its header and,
// 0.1 seconds later on the main run loop, is answered as "SendReadReceipt"
// says: "Always" sends, "Never" does nothing, and "Ask", no setting or any
// other value asks the user through the alert service (never sending
// unasked). The receipt is built and sent on a worker thread through the
// receipt sender the application installs (the SMTP mailer), so the window
// never waits for the server.
//
// A request is the NeXT form (a "Received: by NeXT.Mailer (....RR)" line),
// "Return-Receipt-To:" or the standard "Disposition-Notification-To:", on a
// message not yet read. Mail from a list (List-Id, Precedence bulk, list or
// junk) and automatically sent mail (Auto-Submitted other than "no") is
// never answered, nor a request without an address to answer. When the
// receipt would go to another address than the sender's, "Always" asks.
//
// The receipt is a standard disposition notification (multipart/report):
// a short text part and a message/disposition-notification part, marked
// "Auto-Submitted: auto-replied", dated with four-digit years, from
// "MailFrom" with "MailReplyTo"; it does not pass the outgoing chain and is
// not archived.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "filters/Filter.h"

namespace mirabox {

class ReadReceipt : public Filter {
 public:
  static constexpr int32_t kPriority = 90000;
  // Delivers a finished receipt; false with an error text.
  using Sender = std::function<bool(const Message& receipt, std::string* error)>;
  enum class Answer { Send, Ask, Never };

  ReadReceipt() { setPriority(kPriority); }
  std::string className() const override { return "ReadReceipt"; }

  void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;
  void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;

  // --- For the composer.
  // The initial state of its receipt switch ("RequestReadReceipt").
  static bool requestsReceiptByDefault();
  // Adds the request (the NeXT line and Disposition-Notification-To with
  // the sender's address) unless it is there already.
  static void requestReadReceipt(Header& header);

  // --- The pieces.
  static bool requestsReceipt(const Header& header);
  // Clears every form of the request.
  static void clearRequest(Header& header);
  // Why a request is not answered at all ("mail from a list", ...), or
  // nothing when it may be.
  static std::optional<std::string> reasonNotToAnswer(const Header& header);
  // What "SendReadReceipt" says for this message.
  static Answer answerForSetting(const Header& header);
  // Where the receipt goes: Disposition-Notification-To, else
  // Return-Receipt-To, else From.
  static std::optional<std::string> receiptAddress(const Header& header);
  // The receipt for a requesting header, dated `now`.
  static std::shared_ptr<Message> receiptForHeader(const Header& requesting, int64_t now, bool sentManually);

  // sendReadReceipt: decides (asking when it must) on the main thread and
  // sends on a worker.
  static void sendReadReceipt(std::shared_ptr<Header> requesting);

  static void setSender(Sender sender);
  // Waits until every receipt being sent is done (tests, shutdown); false
  // when the time ran out.
  static bool waitForPendingReceipts(std::chrono::milliseconds timeout);
};

}  // namespace mirabox
