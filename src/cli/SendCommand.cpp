// "send [FILE]" and "send --to ADDR [--cc ADDR] [--subject TEXT]": delivers
// one message over SMTP to "MailHost". The message is an RFC 822 text from
// FILE or standard input, or a body on standard input with the header made
// from the options; "--bcc" adds blind copies (envelope only) and each
// "--attach FILE" a file at the end of the text. It passes the outgoing
// MIME encoding (non-ASCII text and header fields are encoded), the mailer
// expands aliases, and with "ArchiveOutboundMail" a copy goes to the
// Outgoing mailbox. Before anything goes, every recipient must be an
// address or a known alias, and a sender must be known: the message's own
// From or "MailFrom" set by the user (the computed one, root@host, is not
// used unasked). "MailFrom", when set, is the envelope sender also of a
// message from a file. A message that cannot be sent is kept in the Drafts
// mailbox, and the error says which message it is there.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <iterator>

#include "cli/Command.h"
#include "cli/KnownSettings.h"
#include "cli/OptionParser.h"
#include "cli/RecipientCheck.h"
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

// "MailFrom" as the user set it (on the command line or stored), not the
// computed built-in one.
std::optional<std::string> chosenMailFrom() { return KnownSettings::userValue("MailFrom"); }

struct SendOptions {
  std::string to, cc, bcc, subject, file;
  std::vector<std::string> attachments;
  bool fromOptions = false;  // the header is made from --to, --cc, --subject
};

SendOptions parseOptions(const std::vector<std::string>& args) {
  SendOptions o;
  // Each --to, --cc and --bcc adds its addresses to the ones before.
  auto adding = [](std::string* list, bool* fromOptions) {
    return [list, fromOptions](const std::string& addresses) {
      if (!list->empty() && !addresses.empty()) *list += ", ";
      *list += addresses;
      if (fromOptions) *fromOptions = true;
    };
  };
  bool sawSubject = false;
  auto operands = OptionParser()
                      .value("--to", adding(&o.to, &o.fromOptions))
                      .value("--cc", adding(&o.cc, &o.fromOptions))
                      .value("--bcc", adding(&o.bcc, nullptr))
                      .values("--attach", &o.attachments)
                      .value("--subject",
                             [&](const std::string& v) {
                               if (sawSubject) throw UsageError("--subject given more than once");
                               o.subject = v;
                               sawSubject = o.fromOptions = true;
                             })
                      .parse(args);
  if (operands.size() > 1) throw UsageError("more than one FILE");
  if (!operands.empty()) o.file = operands[0];
  if (o.fromOptions && !o.file.empty()) throw UsageError("give either FILE or --to/--cc/--subject, not both");
  if (o.fromOptions && o.to.empty()) throw UsageError("--to is required");
  return o;
}

// The message as given: made from the options with standard input as its
// text, or read from FILE (or standard input). Nothing (reported) when
// the file cannot be read.
std::shared_ptr<Message> readMessage(const SendOptions& o) {
  if (o.fromOptions) {
    auto header = Header::header();
    header->setTo(o.to);
    if (!o.cc.empty()) header->setCC(o.cc);
    if (!o.subject.empty()) header->setSubject(o.subject);
    return Message::messageWithHeaderBody(header, SimpleBody::bodyWithString(readAll(std::cin)));
  }
  std::string text;
  if (o.file.empty() || o.file == "-") {
    text = readAll(std::cin);
  } else {
    std::string why;
    if (!tq::FileManager::readFile(o.file, text, &why)) {
      printError(why);
      return nullptr;
    }
  }
  tq::replaceAll(text, "\r\n", "\n");
  return Message::messageWithString(text);
}

// The fields a message needs to go: From, Date, Message-ID, Reply-To, and
// the blind copies given. False (with *why) when no sender is known.
bool completeHeader(Header& header, const SendOptions& o, std::string* why) {
  header.removeKey(Header::keyAtIndex(Header::kMailFrom));  // a file saved from a mailbox
  if (!o.bcc.empty()) header.setBCC(header.bcc().empty() ? o.bcc : header.bcc() + ", " + o.bcc);
  if (!header.from()) {
    auto from = chosenMailFrom();
    if (!from) {
      *why =
          "no sender address is set: set yours with \"mirabox-cli defaults write MailFrom 'Your Name "
          "<you@example.org>'\" (or give the message a From line)";
      return false;
    }
    header.setFrom(*from);
  }
  if (!header.date()) header.setDate(Header::dateStringWithTime(static_cast<int64_t>(time(nullptr))));
  if (!header.messageID()) header.setMessageID(Header::generateMessageID());
  if (!setting("MailReplyTo").empty() && !header.replyTo()) header.setReplyTo(setting("MailReplyTo"));
  return true;
}

// The outgoing chain over the text as a composer would hold it, with the
// attached files at its end in the order given; a message with a
// Content-Type of its own goes as it is. False (reported) when a file
// cannot be read.
bool encodeForSending(Message& message, const std::shared_ptr<Message>& shared,
                      const std::vector<std::string>& attachments) {
  message.userInfo()[kMessageFormatKey] = std::string(setting("OutboundMailType", "MIME"));
  if (message.header()->contentType()) return true;
  auto view = TextView::temporaryTextView();
  view->setString(message.body()->stringValue().value_or(""));
  for (const auto& path : attachments) {
    std::string why;
    auto wrapper = FileWrapper::fileWrapperWithPath(path, &why);
    if (!wrapper) {
      printError(why.empty() ? "cannot read " + path : why);
      return false;
    }
    if (wrapper->preferredFilename().empty()) wrapper->setPreferredFilename(tq::lastPathComponent(path));
    view->replaceCharactersInRangeWithAttributedString(
        TextRange{view->textStorage().length(), 0},
        AttributedString::attributedStringWithAttachment(std::make_shared<TextAttachment>(wrapper)));
  }
  FilterController::filterOutgoingUsingMessageRepresentation(shared, *view);
  return true;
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

int notSent(const Message& message, const std::string& why) {
  printError("the message was not sent: " + why + "; " + keepInDrafts(message));
  return kExitFailure;
}

// Delivers the message and keeps the archive copy.
int deliver(const Message& message) {
  TQSMTPMailer mailer;
  mailer.setMailhost(setting("MailHost", "mailhost"));
  if (auto from = chosenMailFrom()) mailer.setEnvelopeSender(*from);
  if (!mailer.sendMessage(message)) return notSent(message, mailer.error());
  if (tq::TQUserDefaults::standardUserDefaults().boolForKey("ArchiveOutboundMail")) {
    try {
      auto archived = Message::messageWithHeaderBody(mailer.sentHeader(), message.body());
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

int send(const std::vector<std::string>& args) {
  SendOptions options = parseOptions(args);
  auto message = readMessage(options);
  if (!message) return kExitFailure;
  auto& header = *message->header();
  if (!options.attachments.empty() && header.contentType())
    throw UsageError("--attach needs a message without a Content-Type of its own");
  std::string why;
  if (!completeHeader(header, options, &why)) return notSent(*message, why);
  if (auto refusal = RecipientCheck::refusal(header)) return notSent(*message, *refusal);
  if (!encodeForSending(*message, message, options.attachments)) return kExitFailure;
  return deliver(*message);
}

CommandRegistration registration(
    {"send", "[FILE | --to ADDR [--cc ADDR] [--subject TEXT]] [--bcc ADDR] [--attach FILE]...", send});

}  // namespace
}  // namespace mirabox::cli
