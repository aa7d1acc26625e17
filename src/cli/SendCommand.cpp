// "send [FILE]" and "send --to ADDR [--cc ADDR] [--subject TEXT]": delivers
// one message over SMTP to "MailHost". The message is an RFC 822 text from
// FILE or standard input, or a body on standard input with the header made
// from the options; "--bcc" adds blind copies (envelope only) and each
// "--attach FILE" a file at the end of the text. It passes the outgoing
// MIME encoding (non-ASCII text and header fields are encoded), the mailer
// expands aliases, and with "ArchiveOutboundMail" a copy goes to the
// Outgoing mailbox. A message that cannot be sent is kept in the Drafts
// mailbox, and the error says which message it is there.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>

#include "cli/Command.h"
#include "filters/FilterController.h"
#include "filters/TextAttachment.h"
#include "filters/TextView.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/SimpleBody.h"
#include "sending/TQSMTPMailer.h"
#include "store/BerkleyMailbox.h"
#include "store/CachedBerkleyMessageRepository.h"

namespace mirabox::cli {
namespace {

std::string readAll(std::istream& in) { return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()); }

std::string setting(const char* key, const std::string& fallback = "") {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or(fallback);
}

// The Outgoing mailbox's file, created (0600) when missing.
std::string outgoingMailboxPath() {
  std::string root = tq::expandingTilde(setting("MailboxesDirectory", "~/Mailboxes"), tq::ProcessInfo::homeDirectory());
  std::string dir = tq::appendPathComponent(tq::standardizePath(root), "Outgoing.mbox");
  tq::FileManager::createDirectoryWithPath(dir);
  return tq::appendPathComponent(dir, "mbox");
}

// Appends the message to the Drafts mailbox as a saved draft is kept (a
// separator line, marked read, no read-receipt request); answers what to
// tell the user: "it is in Drafts as message N", or why it could not be.
std::string keepInDrafts(const Message& message) {
  try {
    auto drafts = BerkleyMailbox::draftsMailbox();
    if (!drafts) return "it could not be kept in Drafts either: Unable to create drafts mailbox";
    auto repository = drafts->repository();
    auto header = message.header()->copy();
    header->setNotifiesObservers(false);
    if (header->lines().empty() || !tq::hasPrefix(header->lines().front(), "From "))
      header->prependOther(Header::defaultMailFrom());
    header->setRead(true);
    header->setReadReceipt(false);
    if (!message.header()->bcc().empty()) header->addOther("Bcc: " + message.header()->bcc());
    repository->appendMessages({Message::messageWithHeaderBody(header, message.body())});
    return tq::stringWithFormat("it is in Drafts as message %zu", repository->numberOfMessages());
  } catch (const tq::TQException& e) {
    return "it could not be kept in Drafts either: " + e.reason();
  } catch (const std::exception& e) {
    return std::string("it could not be kept in Drafts either: ") + e.what();
  }
}

int send(const std::vector<std::string>& args) {
  std::string to, cc, bcc, subject, file;
  std::vector<std::string> attachments;
  bool fromOptions = false, sawSubject = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    // Each --to and --cc adds its addresses to the ones before.
    auto add = [](std::string& list, const std::string& addresses) {
      if (!list.empty() && !addresses.empty()) list += ", ";
      list += addresses;
    };
    if (a == "--to") {
      add(to, value());
      fromOptions = true;
    } else if (a == "--cc") {
      add(cc, value());
      fromOptions = true;
    } else if (a == "--bcc") {
      add(bcc, value());
    } else if (a == "--attach") {
      attachments.push_back(value());
    } else if (a == "--subject") {
      if (sawSubject) throw UsageError("--subject given more than once");
      subject = value();
      sawSubject = true;
      fromOptions = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw UsageError("unknown option " + a);
    } else if (file.empty()) {
      file = a;
    } else {
      throw UsageError("more than one FILE");
    }
  }
  if (fromOptions && !file.empty()) throw UsageError("give either FILE or --to/--cc/--subject, not both");
  if (fromOptions && to.empty()) throw UsageError("--to is required");

  std::shared_ptr<Message> message;
  if (fromOptions) {
    auto header = Header::header();
    header->setTo(to);
    if (!cc.empty()) header->setCC(cc);
    if (!subject.empty()) header->setSubject(subject);
    message = Message::messageWithHeaderBody(header, SimpleBody::bodyWithString(readAll(std::cin)));
  } else {
    std::string text;
    if (file.empty() || file == "-") {
      text = readAll(std::cin);
    } else {
      std::string why;
      if (!tq::FileManager::readFile(file, text, &why)) {
        printError(why);
        return kExitFailure;
      }
    }
    tq::replaceAll(text, "\r\n", "\n");
    message = Message::messageWithString(text);
  }
  auto& header = *message->header();
  header.removeKey(Header::keyAtIndex(Header::kMailFrom));  // a file saved from a mailbox
  if (!bcc.empty()) header.setBCC(header.bcc().empty() ? bcc : header.bcc() + ", " + bcc);
  if (!attachments.empty() && header.contentType())
    throw UsageError("--attach needs a message without a Content-Type of its own");
  if (!header.from()) header.setFrom(setting("MailFrom"));
  if (!header.date()) header.setDate(Header::dateStringWithTime(static_cast<int64_t>(time(nullptr))));
  if (!header.messageID()) header.setMessageID(Header::generateMessageID());
  if (!setting("MailReplyTo").empty() && !header.replyTo()) header.setReplyTo(setting("MailReplyTo"));

  // The outgoing MIME encoding, for the plain text a terminal gives.
  message->userInfo()[kMessageFormatKey] = std::string(setting("OutboundMailType", "MIME"));
  std::string bodyText = message->body()->stringValue().value_or("");
  if (!header.contentType()) {
    // The outgoing chain, over the text as a composer would hold it.
    auto view = TextView::temporaryTextView();
    view->setString(bodyText);
    // Attached files go at the end of the text, in the order given.
    for (const auto& path : attachments) {
      std::string why;
      auto wrapper = FileWrapper::fileWrapperWithPath(path, &why);
      if (!wrapper) {
        printError(why.empty() ? "cannot read " + path : why);
        return kExitFailure;
      }
      if (wrapper->preferredFilename().empty()) wrapper->setPreferredFilename(tq::lastPathComponent(path));
      view->replaceCharactersInRangeWithAttributedString(
          TextRange{view->textStorage().length(), 0},
          AttributedString::attributedStringWithAttachment(std::make_shared<TextAttachment>(wrapper)));
    }
    FilterController::filterOutgoingUsingMessageRepresentation(message, *view);
  }

  TQSMTPMailer mailer;
  mailer.setMailhost(setting("MailHost", "mailhost"));
  if (!mailer.sendMessage(*message)) {
    // What was typed is not lost: it waits in Drafts.
    std::string kept = keepInDrafts(*message);
    printError("the message was not sent: " + mailer.error() + "; " + kept);
    return kExitFailure;
  }
  if (tq::TQUserDefaults::standardUserDefaults().boolForKey("ArchiveOutboundMail")) {
    try {
      auto archived = Message::messageWithHeaderBody(mailer.sentHeader(), message->body());
      auto outgoing = CachedBerkleyMessageRepository::repositoryWithPath(outgoingMailboxPath());
      outgoing->appendMessages({archived});
    } catch (const tq::TQException& e) {
      printError("the message was sent, but no copy could be kept in Outgoing: " + e.reason());
      return kExitFailure;
    }
  }
  fputs("sent\n", stdout);
  return kExitOK;
}

CommandRegistration registration(
    {"send", "[FILE | --to ADDR [--cc ADDR] [--subject TEXT]] [--bcc ADDR] [--attach FILE]...", send});

}  // namespace
}  // namespace mirabox::cli
