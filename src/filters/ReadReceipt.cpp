// The read-receipt filter (see ReadReceipt.h).
#include "filters/ReadReceipt.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/ErrorHandler.h"
#include "foundation/RunLoop.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQThread.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/Version.h"
#include "message/SimpleBody.h"

namespace mirabox {
namespace {

// Compared with the keys in user info only by callers elsewhere in this unit; here it labels the
// log lines and is the target named for the worker thread.
constexpr const char* kClassName = "ReadReceipt";
constexpr const char* kDispositionNotificationTo = "Disposition-Notification-To:";

// State shared by the main thread and the receipt workers. The lock guards both count and sender;
// done is signalled after count goes down.
struct Pending {
  std::mutex lock;
  std::condition_variable done;
  int count = 0;
  ReadReceipt::Sender sender;
};

// Made on first use and never deleted, so a worker still running while the process exits finds a
// live mutex.
Pending& pending() {
  static auto* p = new Pending;
  return *p;
}

std::string setting(const char* key) {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

std::string trimmed(std::string_view s) { return std::string(tq::trimmed(Header::removingNewlineTermination(s))); }

// Nothing means the header has no such line, while a blank line gives an empty string; callers
// that need a value test for both.
std::optional<std::string> field(const Header& header, const char* key) {
  auto value = header.substringForKey(key);
  if (!value) return std::nullopt;
  return trimmed(*value);
}

// The address of a mailbox text ("Name <a@b>" or "a@b"), in lower case.
std::string bareAddress(std::string_view text) {
  auto open = text.rfind('<');
  auto close = text.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    text = text.substr(open + 1, close - open - 1);
  return tq::lowercase(std::string(tq::trimmed(text)));
}

// The flag may be stored as a bool or as the text "YES"; a missing key or a value of another type
// counts as not top level.
bool isTopLevel(Message& message) {
  auto& info = message.userInfo();
  auto it = info.find(kTopLevelMessageKey);
  if (it == info.end()) return false;
  if (const bool* b = std::any_cast<bool>(&it->second)) return *b;
  if (const std::string* s = std::any_cast<std::string>(&it->second)) return *s == "YES";
  return false;
}

void sendOnWorker(const Header& header, bool manually) {
  // The worker's own copy: the shown header may change meanwhile.
  std::shared_ptr<Header> requesting = header.copy();
  {
    // Counted before the thread starts, so a waitForPendingReceipts() call right after this one
    // already sees the receipt.
    std::lock_guard<std::mutex> guard(pending().lock);
    ++pending().count;
  }
  tq::TQThread::detachNewThreadSelectorToTargetWithObject(
      "constructAndSendReadReceiptUsingHeader:", kClassName, [requesting, manually] {
        // Declared first and so destroyed last: the count drops only after the sender has
        // returned, on whatever path the block is left.
        struct Done {
          ~Done() {
            std::lock_guard<std::mutex> guard(pending().lock);
            --pending().count;
            pending().done.notify_all();
          }
        } done;
        ReadReceipt::Sender sender;
        {
          // The sender is copied under the lock and called without it. Holding the lock during
          // delivery would block setSender(), the waiters and the other workers.
          std::lock_guard<std::mutex> guard(pending().lock);
          sender = pending().sender;
        }
        auto receipt = ReadReceipt::receiptForHeader(*requesting, static_cast<int64_t>(time(nullptr)), manually);
        const std::string to = trimmed(receipt->header()->to().value_or(""));
        // This text is logged when no sender is installed; an installed one gets the string to put
        // its own reason in.
        std::string error = "no way to send mail is set up";
        if (!sender || !sender(*receipt, &error))
          TQ_LOG_ERROR(kClassName, "Unable to send read receipt to %s: %s", to.c_str(), error.c_str());
      });
}

}  // namespace

bool ReadReceipt::requestsReceiptByDefault() {
  return tq::TQUserDefaults::standardUserDefaults().boolForKey("RequestReadReceipt");
}

void ReadReceipt::requestReadReceipt(Header& header) {
  if (!header.isReadReceipt())
    header.addOther(tq::stringWithFormat("Received: by NeXT.Mailer (Mirabox.%s.RR)\n", tq::kApplicationVersion));
  if (!header.substringForKey(kDispositionNotificationTo)) {
    // "MailFrom" stands in only when the header has no From at all. A From that is present but
    // blank leaves the address empty, and then no line is added.
    std::string from = trimmed(header.from().value_or(setting("MailFrom")));
    if (!from.empty()) header.addOther(std::string(kDispositionNotificationTo) + " " + from + "\n");
  }
}

bool ReadReceipt::requestsReceipt(const Header& header) {
  if (header.isReadReceipt()) return true;
  return header.substringForKey(kDispositionNotificationTo).has_value() && !header.isRead();
}

// The limit of 16 ends the first loop even if isReadReceipt() stays true.
void ReadReceipt::clearRequest(Header& header) {
  // Return-Receipt-To may come more than once; each call clears one form.
  for (int i = 0; i < 16 && header.isReadReceipt(); ++i) header.setReadReceipt(false);
  while (header.substringForKey(kDispositionNotificationTo)) header.removeKey(kDispositionNotificationTo);
}

std::optional<std::string> ReadReceipt::reasonNotToAnswer(const Header& header) {
  if (header.substringForKey("List-Id:")) return "mail from a list";
  if (auto precedence = field(header, "Precedence:")) {
    std::string p = tq::lowercase(*precedence);
    if (p == "bulk" || p == "list" || p == "junk") return "mail from a list";
  }
  if (auto autoSubmitted = field(header, "Auto-Submitted:")) {
    std::string a = tq::lowercase(*autoSubmitted);
    // "no", "no; x" and "no (x)" pass as ordinary mail, but "none" does not, because its third
    // character is none of the accepted separators. An empty value counts as automatic too.
    if (a.rfind("no", 0) != 0 || (a.size() > 2 && a[2] != ' ' && a[2] != ';' && a[2] != '('))
      return "automatically sent mail";
  }
  auto address = receiptAddress(header);
  if (!address || bareAddress(*address).find('@') == std::string::npos) return "no address to answer";
  return std::nullopt;
}

ReadReceipt::Answer ReadReceipt::answerForSetting(const Header& header) {
  const std::string value = setting("SendReadReceipt");
  if (value == "Never") return Answer::Never;
  // The comparison is exact, so "always" in lower case also leads to the question.
  if (value != "Always") return Answer::Ask;
  // Unasked, a receipt only ever goes back to the sender.
  auto address = receiptAddress(header);
  auto from = field(header, "From:");
  if (!address || !from || bareAddress(*address) != bareAddress(*from)) return Answer::Ask;
  return Answer::Send;
}

std::optional<std::string> ReadReceipt::receiptAddress(const Header& header) {
  for (const char* key : {kDispositionNotificationTo, "Return-Receipt-To:", "From:"}) {
    auto value = field(header, key);
    // A line that is present but blank is passed over, and the next key in the list is tried.
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::shared_ptr<Message> ReadReceipt::receiptForHeader(const Header& requesting, int64_t now, bool sentManually) {
  // Shared by all workers, hence atomic. It keeps the boundaries of two receipts built by this
  // process in the same second apart.
  static std::atomic<unsigned> counter{0};
  const std::string from = setting("MailFrom");
  const std::string date = Header::dateStringWithTime(now);
  auto header = Header::header();
  header->setFrom(from);
  header->setDate(date);
  header->setSubject(std::string("Read Receipt"));
  if (std::string replyTo = setting("MailReplyTo"); !replyTo.empty()) header->setReplyTo(replyTo);
  header->setTo(receiptAddress(requesting).value_or(""));
  auto messageID = field(requesting, "Message-ID:");
  if (messageID && !messageID->empty()) {
    header->setInReplyTo(*messageID);
    header->setReferences(*messageID);
  }
  header->addOther("Auto-Submitted: auto-replied\n");
  const std::string boundary = tq::stringWithFormat("=_Mirabox_receipt_%lld_%d_%u", static_cast<long long>(now),
                                                    static_cast<int>(getpid()), counter.fetch_add(1));
  header->setMimeVersion(std::string("1.0"));
  // The boundary contains "=", which MIME allows in a parameter value only inside quotes.
  header->setContentType("multipart/report; report-type=disposition-notification; boundary=\"" + boundary + "\"");

  // Decoded, because the text part below is declared as plain UTF-8 and encoded words would show
  // there as they are.
  const std::string subject = trimmed(requesting.decodedStringForKey("Subject:").value_or(""));
  const std::string sentDate = field(requesting, "Date:").value_or("an unknown date");
  std::string text = subject.empty()
                         ? tq::stringWithFormat("Your message of %s was read on %s\n", sentDate.c_str(), date.c_str())
                         : tq::stringWithFormat("Your message regarding \"%s\" of %s was read on %s\n", subject.c_str(),
                                                sentDate.c_str(), date.c_str());
  char host[256] = "localhost";
  // One byte less than the array is offered, so its last byte stays zero and a cut-off host name
  // is still terminated.
  gethostname(host, sizeof host - 1);
  // The sentence before the first delimiter is the preamble, which MIME readers skip. Each
  // delimiter must start a line with "--", and a blank line ends the headers of each part.
  std::string body = "This is a read receipt in MIME format.\n\n--" + boundary + "\n";
  body += "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" + text;
  body += "\n--" + boundary + "\nContent-Type: message/disposition-notification\n\n";
  body += tq::stringWithFormat("Reporting-UA: %s; Mirabox %s\n", host, tq::kApplicationVersion);
  body += "Final-Recipient: rfc822; " + bareAddress(from) + "\n";
  if (messageID && !messageID->empty()) body += "Original-Message-ID: " + *messageID + "\n";
  // Tells the requester whether a person agreed to the receipt or the setting sent it.
  body += sentManually ? "Disposition: manual-action/MDN-sent-manually; displayed\n"
                       : "Disposition: automatic-action/MDN-sent-automatically; displayed\n";
  body += "\n--" + boundary + "--\n";
  return Message::messageWithHeaderBody(header, SimpleBody::bodyWithString(std::move(body)));
}

void ReadReceipt::sendReadReceipt(std::shared_ptr<Header> requesting) {
  const Answer answer = answerForSetting(*requesting);
  if (answer == Answer::Never) return;
  if (answer == Answer::Ask) {
    const std::string sender = trimmed(requesting->displayFrom().value_or(receiptAddress(*requesting).value_or("")));
    const std::string question = tq::stringWithFormat(
        "%s has requested a read receipt of this message.   Do you want to send one?", sender.c_str());
    auto presenter = tq::ErrorHandler::mainHandler().presenter();
    // Only the result 1 goes on to send. Any other result, or having no presenter to ask through,
    // ends here without a receipt.
    if (!presenter || presenter->runQuestion("Read Receipt", question, "Yes", "No", "") != 1) return;
  }
  // Reaching this line with Ask means that the user agreed, which makes the receipt a manual one.
  sendOnWorker(*requesting, answer == Answer::Ask);
}

// A worker takes its copy when it starts, so a new sender does not affect deliveries already under
// way.
void ReadReceipt::setSender(Sender sender) {
  std::lock_guard<std::mutex> guard(pending().lock);
  pending().sender = std::move(sender);
}

bool ReadReceipt::waitForPendingReceipts(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(pending().lock);
  // The count is tested before waiting, so with nothing pending this returns true at once.
  // Receipts started during the wait are waited for as well.
  return pending().done.wait_for(guard, timeout, [] { return pending().count == 0; });
}

// The order matters: the snapshot is taken while the request is still there, since
// receiptAddress() needs it later, and the shown header is cleared before the reasons are checked,
// so a request that gets no answer is cleared too.
void ReadReceipt::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message, TextView&) {
  if (!isTopLevel(*message)) return;
  Header& header = *message->header();
  if (!requestsReceipt(header)) return;
  auto snapshot = header.copy();  // as it came, request included
  clearRequest(header);
  if (reasonNotToAnswer(*snapshot)) return;
  // The closure owns the snapshot, so the delayed answer does not depend on the message still
  // being shown.
  tq::RunLoop::main().performAfterDelay(tq::RunLoop::Duration(0.1), [snapshot] { sendReadReceipt(snapshot); });
}

void ReadReceipt::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message, TextView&) {
  auto& info = message->userInfo();
  auto it = info.find(kReadReceiptKey);
  if (it == info.end()) return;
  // Only a stored bool counts here; a value of another type gives a null pointer and no request.
  const bool* wanted = std::any_cast<bool>(&it->second);
  if (wanted && *wanted) requestReadReceipt(*message->header());
}

}  // namespace mirabox
