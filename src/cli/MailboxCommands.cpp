// The mailboxes from a terminal: "list", "show", "delete", "undelete",
// "compact" and "mailboxes". MAILBOX is a path under the mailbox directory
// ("Active", the default; "Projects/Invoices"), or an IMAP4 folder by its
// full name ("alice@imap.example.org/INBOX", ".../Lists/dev"). Message
// numbers are the mailbox's own, from 1, whatever the sort order. Each
// command on a local mailbox holds its lock from opening to its end,
// waiting for another program that holds it as long as "MailboxLockTimeout"
// says; a folder is the server's to guard. "mailboxes" lists the local tree,
// then every IMAP4 account's folders by full name; "--create" and
// "--delete" make and remove local mailboxes and IMAP4 folders. "move" and
// "copy" take messages from one local mailbox to another.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>

#include "app/MailWiring.h"
#include "app/MessageDisplay.h"
#include "app/ReadReceiptMailer.h"
#include "app/RemoteFolders.h"
#include "cli/Command.h"
#include "cli/ListedMessage.h"
#include "cli/MessageListLayout.h"
#include "cli/MessageNumbers.h"
#include "cli/MessageParts.h"
#include "cli/OptionParser.h"
#include "filters/FilterController.h"
#include "filters/ReadReceipt.h"
#include "filters/TextView.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Charset.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/Imap4MessageRepository.h"
#include "store/AttachmentRegistry.h"
#include "store/BerkleyMailbox.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/MailboxLock.h"

namespace mirabox::cli {
namespace {

void print(const std::string& text) { fputs(text.c_str(), stdout); }

// Message text, whole (a NUL in it does not end it). On a terminal, text
// from a message must not drive the terminal: every control character but
// line feed, tab and the CR of a CR LF (NUL, ESC, BEL, a lone CR, DEL and the
// C1 controls U+0080 to U+009F) shows as U+FFFD. Elsewhere the bytes go out
// as they are.
void printText(std::string_view text) {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  if (!terminal) {
    fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  static constexpr std::string_view kReplacement = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool crlf = c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if ((c < 0x20 && c != '\n' && c != '\t' && !crlf) || c == 0x7f) {
      out += kReplacement;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += kReplacement;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  fwrite(out.data(), 1, out.size(), stdout);
}

// The repository of a mailbox with the mailbox's lock, which stays held
// until the repository (made after it, so ended first) has gone.
struct OpenedMailbox {
  std::unique_ptr<MailboxLock::Hold> hold;
  std::shared_ptr<CachedBerkleyMessageRepository> repository;
  explicit operator bool() const { return repository != nullptr; }
  CachedBerkleyMessageRepository* operator->() const { return repository.get(); }
  CachedBerkleyMessageRepository& operator*() const { return *repository; }
};

// The repository of MAILBOX; nothing (reported) when it does not exist.
// Raises TQFileException when its lock cannot be had.
OpenedMailbox openMailbox(const std::string& name) {
  auto file = MailWiring::mailboxFileForName(name);
  if (!file) {
    printError("not a mailbox name: " + name);
    return {};
  }
  if (name == "Active") MailWiring::makeStandardMailboxes();  // made on first use (read below, under its lock)
  if (!tq::FileManager::fileExists(*file)) {
    printError("no mailbox " + name + " in " + MailWiring::mailboxesDirectory());
    return {};
  }
  OpenedMailbox opened;
  opened.hold = std::make_unique<MailboxLock::Hold>(*file);
  opened.repository = CachedBerkleyMessageRepository::repositoryWithPath(*file);
  return opened;
}

// Whether MAILBOX names an IMAP4 folder ("user@host/..." of an account).
bool isFolderName(const std::string& name) {
  return name.find('@') != std::string::npos && name.find('/') != std::string::npos &&
         RemoteFolders::isRemoteName(name);
}

// The folder of a full name, listed; nothing (reported) when it cannot be.
std::shared_ptr<Imap4MessageRepository> openFolder(const std::string& name) {
  std::string reason;
  auto mailbox = RemoteFolders::mailboxForName(name, &reason);
  if (!mailbox) {
    printError(reason);
    return nullptr;
  }
  auto repository = mailbox->imapRepository();
  if (!repository->load()) {
    printError(name + ": " + repository->error());
    return nullptr;
  }
  return repository;
}

// MAILBOX (optional, when the first word does not start with a digit and is
// not "all" alone) and numbers.
std::string mailboxArgument(std::vector<std::string>& args) {
  bool allAlone = args.size() == 1 && args[0] == "all";
  if (!args.empty() && !args[0].empty() && !std::isdigit(static_cast<unsigned char>(args[0][0])) && !allAlone) {
    std::string name = args[0];
    args.erase(args.begin());
    return name;
  }
  return "Active";
}

std::vector<size_t> numbers(const std::vector<std::string>& args, size_t count) {
  return MessageNumbers::parse(args, count);
}

void printListing(MessageRepository& repository, bool all, bool unread, bool tsv) {
  HeaderList headers = repository.headers();
  std::vector<size_t> order;
  for (size_t i = 0; i < headers.size(); ++i)
    if ((all || !headers[i]->isDeleted()) && (!unread || !headers[i]->isRead())) order.push_back(i);
  std::string method = tq::TQUserDefaults::standardUserDefaults().stringForKey("MessageSortingMethod").value_or("Number");
  auto key = [&](size_t i) -> std::string {
    const Header& h = *headers[i];
    if (method == "Subject") return tq::lowercase(h.decodedStringForKey("Subject:").value_or(""));
    if (method == "From") return tq::lowercase(h.from().value_or(""));
    if (method == "DisplayFrom") return tq::lowercase(h.displayFrom().value_or(""));
    return "";
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (method == "Date") return headers[a]->calendarDate().value_or(0) < headers[b]->calendarDate().value_or(0);
    if (method == "Size") return headers[a]->size() < headers[b]->size();
    if (method == "Subject" || method == "From" || method == "DisplayFrom") return key(a) < key(b);
    return a < b;
  });
  if (!tsv) {
    std::vector<MessageListLayout::Row> rows;
    for (size_t i : order) rows.push_back(ListedMessage::row(*headers[i], i + 1));
    printText(MessageListLayout::lines(rows, MessageListLayout::terminalWidth(STDOUT_FILENO), time(nullptr)));
    return;
  }
  for (size_t i : order) printText(ListedMessage::tsvLine(*headers[i], i + 1));
}

int list(const std::vector<std::string>& input) {
  bool all = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  bool unread = false, tsv = isatty(STDOUT_FILENO) != 1;
  auto args = OptionParser().flag("--all", &all).flag("--unread", &unread).flag("--tsv", &tsv).parse(input);
  if (args.size() > 1) throw UsageError("expected at most one MAILBOX");
  std::string name = args.empty() ? "Active" : args[0];
  if (isFolderName(name)) {
    auto folder = openFolder(name);
    if (!folder) return kExitFailure;
    printListing(*folder, all, unread, tsv);
    return kExitOK;
  }
  auto repo = openMailbox(name);
  if (!repo) return kExitFailure;
  printListing(*repo, all, unread, tsv);
  return kExitOK;
}

// A read-receipt request of a message being shown. The display's own copy
// of the header has the request taken out before the display chain sees
// it, so that nothing is left to answer later on the run loop (which a
// command does not turn); the command answers it here instead, as
// "SendReadReceipt" says: "Never" marks the message read (the request
// ends with that), "Always" sends the receipt and then marks it read, and
// "Ask", no setting or a receipt that would go to another address than the
// sender's leaves the message unread, so that the request still stands for
// the desktop program, with a note saying so. Nothing is ever sent unasked.
class ReceiptRequest {
 public:
  // SHOWN is the display's header; READ whether the mailbox has the
  // message read already (its request answered before).
  ReceiptRequest(Header& shown, bool read) {
    if (!ReadReceipt::requestsReceipt(shown)) return;
    if (!read) _requesting = shown.copy();
    ReadReceipt::clearRequest(shown);
  }
  // Whether the message may be marked read; false with a note or an error
  // printed. *failed is set when a receipt could not be sent.
  bool answer(bool* failed) {
    if (!_requesting || ReadReceipt::reasonNotToAnswer(*_requesting)) return true;
    std::string sender =
        ListedMessage::oneLine(_requesting->displayFrom().value_or(ReadReceipt::receiptAddress(*_requesting).value_or("The sender")));
    switch (ReadReceipt::answerForSetting(*_requesting)) {
      case ReadReceipt::Answer::Never:
        return true;
      case ReadReceipt::Answer::Send: {
        auto receipt = ReadReceipt::receiptForHeader(*_requesting, static_cast<int64_t>(time(nullptr)), false);
        std::string error;
        if (!ReadReceiptMailer::sendReceipt(*receipt, &error)) {
          printError("the read receipt could not be sent: " + error + "; the message stays unread");
          *failed = true;
          return false;
        }
        printError("a read receipt was sent to " + ListedMessage::oneLine(receipt->header()->to().value_or("")));
        return true;
      }
      case ReadReceipt::Answer::Ask:
        break;
    }
    printError(sender +
               " asked for a read receipt: none was sent and the message stays unread (\"defaults write "
               "SendReadReceipt Always\" or \"Never\" lets show answer)");
    return false;
  }

 private:
  std::shared_ptr<Header> _requesting;
};

int showFromFolder(const std::string& name, const std::vector<std::string>& args, bool raw) {
  auto folder = openFolder(name);
  if (!folder) return kExitFailure;
  size_t index = numbers(args, folder->numberOfMessages())[0];
  auto message = folder->messageBytesForUID(folder->uidAtIndex(index));
  if (!message) {
    printError(name + ": " + folder->error());
    return kExitFailure;
  }
  bool markRead = true, failed = false;
  if (raw) {
    fflush(stdout);
    fwrite(message->data(), 1, message->size(), stdout);
  } else {
    MessageDisplay display;
    display.readMessageText(*message);
    ReceiptRequest request(*display.message()->header(), folder->headerAtIndex(index)->isRead());
    printText(display.fieldsText());
    print("\n");
    printText(display.bodyText());
    fflush(stdout);
    markRead = request.answer(&failed);
  }
  if (markRead) folder->headerAtIndex(index)->setRead(true);
  if (!folder->error().empty()) {
    printError(name + ": the message could not be marked read: " + folder->error());
    return kExitFailure;
  }
  auto unnamed = AttachmentRegistry::takeNamingFailures();
  for (const auto& failure : unnamed) printError("an attachment was not saved: " + failure);
  return unnamed.empty() && !failed ? kExitOK : kExitFailure;
}

// "[2] invoice-2026.pdf (application/pdf, 148 KB)" for each attachment of
// the message, in reading order: the attachments alone, and the same with
// the HTML parts among them (the display keeps the source of an HTML text it
// shows as a file beside it), for the display to take the list that fits.
// The parts are read whole, so a message past kNamingLimit keeps
// "[attachment]" and show its bounded memory ("attachments" still names
// them).
std::vector<std::vector<std::string>> attachmentNames(CachedBerkleyMessageRepository& repository, size_t index) {
  constexpr uint64_t kNamingLimit = 16u << 20;
  MessageParts parts;
  std::string reason;
  std::vector<std::string> attachments, withHTML;
  if (repository.headerAtIndex(index)->size() > kNamingLimit || !parts.read(repository, index, &reason)) return {};
  for (const auto& part : parts.parts()) {
    if (part.attachment) attachments.push_back(MessageParts::description(part));
    if (part.attachment || part.type == "text/html") withHTML.push_back(MessageParts::description(part));
  }
  return {attachments, withHTML};
}

// While a message is shown: the display chain's notes on how it showed a
// part (the file name it made up for an unnamed one, a part shown as plain
// text) go to the desktop program's log, but show's own text says as much,
// so they stay off the terminal. Errors still reach it.
class QuietDisplayNotes {
 public:
  QuietDisplayNotes() { tq::TQLogCenter::defaultCenter()->setLoggingEnabledForKeys(false, _keys); }
  ~QuietDisplayNotes() { tq::TQLogCenter::defaultCenter()->setLoggingEnabledForKeys(true, _keys); }
  QuietDisplayNotes(const QuietDisplayNotes&) = delete;
  QuietDisplayNotes& operator=(const QuietDisplayNotes&) = delete;

 private:
  tq::PlistValue::Dictionary _keys{{tq::kLogCriticalityKey, tq::PlistValue(tq::kCriticalityWarning)},
                                   {tq::kLogClassificationKey, tq::PlistValue("MIME")}};
};

int show(const std::vector<std::string>& input) {
  QuietDisplayNotes quiet;
  bool raw = false;
  auto args = OptionParser().flag("--raw", &raw).parse(input);
  std::string name = mailboxArgument(args);
  if (args.size() != 1) throw UsageError("expected one message number");
  if (isFolderName(name)) return showFromFolder(name, args, raw);
  auto repo = openMailbox(name);
  if (!repo) return kExitFailure;
  size_t index = numbers(args, repo->numberOfMessages())[0];
  std::string reason;
  bool markRead = true, failed = false;
  if (raw) {
    // The stored bytes exactly, in pieces.
    fflush(stdout);
    if (!MessageDisplay::copyStoredMessage(*repo, index, STDOUT_FILENO, &reason)) {
      printError(reason);
      return kExitFailure;
    }
  } else {
    // The message's own fields and its body through the display chain,
    // read with bounded memory (over-long lines cut, with a note).
    MessageDisplay display;
    if (!display.readMessage(*repo, index, &reason)) {
      printError(reason);
      return kExitFailure;
    }
    ReceiptRequest request(*display.message()->header(), repo->headerAtIndex(index)->isRead());
    printText(display.fieldsText());
    print("\n");
    printText(display.bodyTextNamingFirstFitting(attachmentNames(*repo, index)));
    fflush(stdout);
    markRead = request.answer(&failed);
  }
  if (markRead) repo->headerAtIndex(index)->setRead(true);
  // An attachment that found no free file name is missing from the text.
  auto unnamed = AttachmentRegistry::takeNamingFailures();
  for (const auto& failure : unnamed) printError("an attachment was not saved: " + failure);
  if (!unnamed.empty() || failed) return kExitFailure;
  return kExitOK;
}

int markDeleted(const std::vector<std::string>& input, bool flag) {
  std::vector<std::string> args = input;
  std::string name = mailboxArgument(args);
  if (isFolderName(name)) {
    auto folder = openFolder(name);
    if (!folder) return kExitFailure;
    size_t failed = 0;
    if (!folder->markMessagesDeletedAtIndicesFailureIndex(flag, numbers(args, folder->numberOfMessages()), &failed)) {
      printError(tq::stringWithFormat("message %zu could not be marked: %s", failed + 1, folder->error().c_str()));
      return kExitFailure;
    }
    return kExitOK;
  }
  auto repo = openMailbox(name);
  if (!repo) return kExitFailure;
  size_t failed = 0;
  if (!repo->markMessagesDeletedAtIndicesFailureIndex(flag, numbers(args, repo->numberOfMessages()), &failed)) {
    printError(tq::stringWithFormat("message %zu could not be marked", failed + 1));
    return kExitFailure;
  }
  return kExitOK;
}

int compact(const std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError("expected at most one MAILBOX");
  if (!args.empty() && isFolderName(args[0])) {
    // Expunges exactly the messages marked deleted.
    auto folder = openFolder(args[0]);
    if (!folder) return kExitFailure;
    size_t before = folder->numberOfMessages(), failed = 0;
    if (!folder->compactWithFailureIndex(&failed)) {
      printError(args[0] + ": compacting failed: " + folder->error());
      return kExitFailure;
    }
    print(tq::stringWithFormat("%zu messages removed, %zu kept\n", before - folder->numberOfMessages(),
                               folder->numberOfMessages()));
    return kExitOK;
  }
  auto repo = openMailbox(args.empty() ? "Active" : args[0]);
  if (!repo) return kExitFailure;
  size_t before = repo->numberOfMessages(), failed = 0;
  if (!repo->compactWithFailureIndex(&failed)) {
    auto failure = repo->lastDeleteFailure();
    std::string why = failure.reason.empty() ? std::string() : ": " + failure.reason;
    if (failure.message)
      printError(tq::stringWithFormat("compacting stopped at message %zu%s; the mailbox is as it was",
                                      *failure.message + 1, why.c_str()));
    else
      printError(tq::stringWithFormat("compacting stopped%s; the mailbox is as it was", why.c_str()));
    return kExitFailure;
  }
  print(tq::stringWithFormat("%zu messages removed, %zu kept\n", before - repo->numberOfMessages(),
                             repo->numberOfMessages()));
  return kExitOK;
}

void walk(const std::string& dir, const std::string& prefix, int depth) {
  auto names = tq::FileManager::directoryContents(dir);
  if (!names || depth > 32) return;
  for (const auto& n : *names) {
    std::string path = tq::appendPathComponent(dir, n);
    auto a = tq::FileManager::attributes(path, /*traverseLink=*/false);
    if (!a || !a->isDirectory || n[0] == '.') continue;
    if (tq::pathExtension(n) == "mbox") {
      print(prefix + tq::deletingPathExtension(n) + "\n");
    } else {
      print(prefix + n + "/\n");
      walk(path, prefix + n + "/", depth + 1);
    }
  }
}

// "mailboxes --create NAME" and "--delete NAME" for a local mailbox. Only
// an empty mailbox is deleted, and never Active, Drafts or Outgoing.
int changeLocalMailbox(bool create, const std::string& name) {
  auto file = MailWiring::mailboxFileForName(name);
  if (!file) throw UsageError("not a mailbox name: " + name);
  MailWiring::makeStandardMailboxes();
  bool exists = tq::FileManager::fileExists(*file);
  if (create) {
    if (exists) {
      printError("there is a mailbox " + name + " already");
      return kExitFailure;
    }
    std::string why;
    if (!Mailbox::createMailboxNamed(name, &why)) {
      printError(why.empty() ? "the mailbox " + name + " could not be made" : why);
      return kExitFailure;
    }
    return kExitOK;
  }
  if (!exists) {
    printError("no mailbox " + name + " in " + MailWiring::mailboxesDirectory());
    return kExitFailure;
  }
  for (const char* standard : {"Active", "Drafts", "Outgoing"})
    if (name == standard) {
      printError(name + " is one of the standard mailboxes and is not deleted");
      return kExitFailure;
    }
  {
    auto repo = openMailbox(name);
    if (!repo) return kExitFailure;
    if (size_t n = repo->numberOfMessages(); n > 0) {
      printError(tq::stringWithFormat("%s holds %zu message%s: move or delete %s and compact it first", name.c_str(), n,
                                      n == 1 ? "" : "s", n == 1 ? "it" : "them"));
      return kExitFailure;
    }
  }
  if (!BerkleyMailbox::mailboxWithPath(*file)->deleteMailbox()) {
    printError("the mailbox " + name + " could not be deleted");
    return kExitFailure;
  }
  return kExitOK;
}

int mailboxes(const std::vector<std::string>& args) {
  if (!args.empty()) {
    if (args.size() != 2 || (args[0] != "--create" && args[0] != "--delete"))
      throw UsageError("expected nothing, --create NAME or --delete NAME");
    if (!isFolderName(args[1])) return changeLocalMailbox(args[0] == "--create", args[1]);
    std::string reason;
    bool ok = args[0] == "--create" ? RemoteFolders::createFolder(args[1], &reason)
                                    : RemoteFolders::deleteFolder(args[1], &reason);
    if (!ok) {
      printError(reason);
      return kExitFailure;
    }
    return kExitOK;
  }
  MailWiring::makeStandardMailboxes();  // made on first use; listing reads no mailbox
  walk(MailWiring::mailboxesDirectory(), "", 0);
  // Then each IMAP4 account's folders by full name; an account that cannot
  // be read is named and the others still listed.
  int status = kExitOK;
  for (const auto& host : RemoteFolders::imapHosts()) {
    if (!host->enabled()) continue;
    std::string reason;
    auto folders = RemoteFolders::foldersOfHost(host, &reason);
    if (!folders) {
      printError(reason);
      status = kExitFailure;
      continue;
    }
    for (const auto& f : *folders)
      if (f.selectable) printText(RemoteFolders::accountName(*host) + "/" + f.displayName + "\n");
  }
  return status;
}

// "move [MAILBOX] N... DEST" and "copy [MAILBOX] N... DEST" between local
// mailboxes, through the repository transfer: the messages are appended to
// DEST, and a move then marks them deleted in MAILBOX (compact removes
// them). Both mailboxes are locked for the whole command.
int transfer(const std::vector<std::string>& input, bool move) {
  std::vector<std::string> args = input;
  if (args.size() < 2) throw UsageError("expected [MAILBOX] N... DEST");
  std::string destination = args.back();
  args.pop_back();
  std::string name = mailboxArgument(args);
  if (args.empty()) throw UsageError("expected [MAILBOX] N... DEST");
  if (isFolderName(name) || isFolderName(destination)) {
    printError("move and copy work on local mailboxes");
    return kExitFailure;
  }
  if (MailWiring::mailboxFileForName(name) == MailWiring::mailboxFileForName(destination)) {
    printError("the messages are in " + destination + " already");
    return kExitFailure;
  }
  auto source = openMailbox(name);
  if (!source) return kExitFailure;
  std::vector<size_t> indices = numbers(args, source->numberOfMessages());
  auto target = openMailbox(destination);
  if (!target) return kExitFailure;
  bool ok = true;
  if (move) {
    ok = target->transferMessagesAtIndicesFromRepository(indices, *source);
  } else {
    MessageList copies;
    for (size_t i : indices) copies.push_back(source->messageAtIndex(i));
    target->appendMessages(copies);  // raises when it cannot
  }
  if (!ok) {
    printError(std::string(move ? "moving" : "copying") + " the messages to " + destination + " failed");
    return kExitFailure;
  }
  print(tq::stringWithFormat("%zu message%s %s to %s\n", indices.size(), indices.size() == 1 ? "" : "s",
                             move ? "moved" : "copied", destination.c_str()));
  return kExitOK;
}

// Message numbers out of range are failures with a clear text, not usage errors.
int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::out_of_range& e) {
    printError(e.what());
    return kExitFailure;
  }
}

CommandRegistration listRegistration({"list", "[--all] [--unread] [--tsv] [MAILBOX]", [](const auto& a) { return guarded([&] { return list(a); }); }});
CommandRegistration showRegistration({"show", "[--raw] [MAILBOX] N", [](const auto& a) { return guarded([&] { return show(a); }); }});
CommandRegistration deleteRegistration({"delete", "[MAILBOX] N...", [](const auto& a) { return guarded([&] { return markDeleted(a, true); }); }});
CommandRegistration undeleteRegistration({"undelete", "[MAILBOX] N...", [](const auto& a) { return guarded([&] { return markDeleted(a, false); }); }});
CommandRegistration compactRegistration({"compact", "[MAILBOX]", compact});
CommandRegistration mailboxesRegistration({"mailboxes", "[--create NAME | --delete NAME]", mailboxes});
CommandRegistration moveRegistration({"move", "[MAILBOX] N... DEST",
                                      [](const auto& a) { return guarded([&] { return transfer(a, true); }); }});
CommandRegistration copyRegistration({"copy", "[MAILBOX] N... DEST",
                                      [](const auto& a) { return guarded([&] { return transfer(a, false); }); }});

}  // namespace
}  // namespace mirabox::cli
