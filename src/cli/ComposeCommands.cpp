// "compose", "reply [--all] [MAILBOX] N" and "forward [MAILBOX] N": the
// composer of the desktop program at a terminal. The message is prepared by
// the same Composer (the reply's addresses and subject, the quotation, the
// forwarded text and its attachments), written to a file in the private
// temporary directory as header fields, a blank line and the text, and
// handed to $VISUAL (else $EDITOR, else vi). When the editor exits with
// the file changed, the fields, the "Attach:" lines and the text are read
// back and the message is delivered; an unchanged file is not sent, and a
// message that cannot be sent is left in Drafts.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/Composer.h"
#include "app/MailWiring.h"
#include "app/RepositoryViewer.h"
#include "cli/Command.h"
#include "cli/KnownSettings.h"
#include "cli/OptionParser.h"
#include "cli/RecipientCheck.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedBerkleyMessageRepository.h"

namespace mirabox::cli {
namespace {

constexpr const char* kAttachKey = "Attach:";

// Keeps the composer's alerts, so that the command reports them once, in
// its own words.
class CollectingPresenter : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override { alerts.push_back(title + ": " + text); }
  int runQuestion(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
    return 1;
  }
  std::vector<std::string> alerts;
};

struct PresenterScope {
  std::shared_ptr<CollectingPresenter> presenter = std::make_shared<CollectingPresenter>();
  std::shared_ptr<tq::AlertPresenter> previous = tq::ErrorHandler::mainHandler().presenter();
  PresenterScope() { tq::ErrorHandler::mainHandler().setPresenter(presenter); }
  ~PresenterScope() { tq::ErrorHandler::mainHandler().setPresenter(previous); }
};

std::shared_ptr<CachedBerkleyMessageRepository> openMailbox(const std::string& name) {
  auto file = MailWiring::mailboxFileForName(name);
  if (!file) {
    printError("not a mailbox name: " + name);
    return nullptr;
  }
  if (!tq::FileManager::fileExists(*file)) {
    printError("no mailbox " + name + " in " + MailWiring::mailboxesDirectory());
    return nullptr;
  }
  return CachedBerkleyMessageRepository::repositoryWithPath(*file);
}

bool isNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// A field's text on one line: line ends would begin new fields.
std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// The file the editor gets: the fields, one "Attach:" line per attached
// file that has a path, a blank line, the text.
std::string editableText(const Composer& composer) {
  std::string text;
  text += "To: " + oneLine(composer.to()) + "\n";
  text += "Cc: " + oneLine(composer.cc()) + "\n";
  text += "Bcc: " + oneLine(composer.bcc()) + "\n";
  text += "Subject: " + oneLine(composer.subject()) + "\n";
  for (const auto& a : composer.attachments())
    if (!a->path().empty()) text += std::string(kAttachKey) + " " + oneLine(a->path()) + "\n";
  text += "\n";
  text += composer.text();
  return text;
}

std::string valueOf(const Header& h, const char* key) {
  auto v = h.substringForKey(key);
  return v ? std::string(tq::trimmed(Composer::cleanedHeaderValue(*v))) : std::string();
}

// Reads the edited file back into the composer; false with the reason
// when an attached file cannot be read.
bool applyEditedText(Composer& composer, const std::string& text, std::string* reason) {
  auto edited = Message::messageWithString(text);
  const Header& h = *edited->header();
  composer.setTo(valueOf(h, "To:"));
  composer.setCc(valueOf(h, "Cc:"));
  composer.setBcc(valueOf(h, "Bcc:"));
  composer.setSubject(valueOf(h, "Subject:"));
  // Attached files without a path (forwarded ones) stay; the others are
  // what the Attach lines now name, in their order.
  std::vector<std::shared_ptr<FileWrapper>> kept;
  for (const auto& a : composer.attachments())
    if (a->path().empty()) kept.push_back(a);
  while (!composer.attachments().empty()) composer.removeAttachmentAtIndex(0);
  for (const auto& a : kept) composer.attachFileWrapper(a);
  for (const auto& line : h.lines()) {
    if (!tq::equalsIgnoringCase(Header::keyForString(line), kAttachKey)) continue;
    std::string path(tq::trimmed(Header::removingNewlineTermination(line.substr(std::string(kAttachKey).size()))));
    if (path.empty()) continue;
    path = tq::expandingTilde(path, tq::ProcessInfo::homeDirectory());
    if (!composer.attachFile(path, reason)) return false;
  }
  composer.setText(edited->body() ? edited->body()->stringValue().value_or("") : "");
  return true;
}

// $VISUAL, else $EDITOR, else vi, on the file, through the shell so that
// an editor given with its options works; its exit status.
int runEditor(const std::string& path) {
  const char* editor = getenv("VISUAL");
  if (!editor || !*editor) editor = getenv("EDITOR");
  if (!editor || !*editor) editor = "vi";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::string command = std::string(editor) + " \"$1\"";
    execl("/bin/sh", "sh", "-c", command.c_str(), "sh", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void printAlerts(const CollectingPresenter& presenter) {
  for (const auto& a : presenter.alerts) printError(a);
}

// Keeps what was typed in Drafts; answers "it is in Drafts as message N"
// or why it could not be kept.
std::string keepDraft(Composer& composer) {
  if (composer.saveMessage() && composer.lastDraftNumber())
    return tq::stringWithFormat("it is in Drafts as message %zu", *composer.lastDraftNumber());
  return "it could not be kept in Drafts either";
}

// Edits and, when the file was changed, sends.
int editAndSend(Composer& composer, PresenterScope& scope) {
  std::string path =
      tq::appendPathComponent(tq::ProcessInfo::temporaryDirectory(),
                              tq::stringWithFormat("compose-%d.eml", tq::ProcessInfo::processIdentifier()));
  std::string before = editableText(composer), reason;
  if (!tq::FileManager::writeFileAtomically(path, before, 0600, &reason)) {
    printError(reason);
    return kExitFailure;
  }
  int status = runEditor(path);
  std::string after;
  bool read = tq::FileManager::readOwnFile(path, after, &reason);
  tq::FileManager::removeFile(path);
  if (!read) {
    printError(reason);
    return kExitFailure;
  }
  tq::replaceAll(after, "\r\n", "\n");
  if (status != 0) {
    std::string kept;
    if (after != before && applyEditedText(composer, after, &reason)) kept = "; " + keepDraft(composer);
    printError(tq::stringWithFormat("the editor exited with status %d; the message was not sent", status) + kept);
    return kExitFailure;
  }
  if (after == before) {
    printError("the message was not changed; it was not sent");
    return kExitFailure;
  }
  if (!applyEditedText(composer, after, &reason)) {
    printError(reason + "; the message was not sent; " + keepDraft(composer));
    return kExitFailure;
  }
  // As send checks: every recipient an address or an alias, a sender set.
  std::string recipients;
  for (const std::string* list : {&composer.to(), &composer.cc(), &composer.bcc()})
    if (!tq::trimmed(*list).empty()) recipients += (recipients.empty() ? "" : ", ") + *list;
  if (auto why = RecipientCheck::refusal(recipients)) {
    printError(*why + "; the message was not sent; " + keepDraft(composer));
    return kExitFailure;
  }
  if (!KnownSettings::userValue("MailFrom")) {
    printError(
        "no sender address is set: set yours with \"mirabox-cli defaults write MailFrom 'Your Name "
        "<you@example.org>'\"; the message was not sent; " +
        keepDraft(composer));
    return kExitFailure;
  }
  if (!composer.deliver()) {
    printAlerts(*scope.presenter);
    printError("the message was not sent; " + keepDraft(composer));
    return kExitFailure;
  }
  composer.waitForDelivery();
  if (composer.deliveryState() != Composer::DeliveryState::Sent) {
    std::string where = composer.lastDraftNumber()
                            ? tq::stringWithFormat("it is in Drafts as message %zu", *composer.lastDraftNumber())
                            : std::string("it could not be kept in Drafts");
    printError("the message was not sent: " + composer.deliveryError() + "; " + where);
    return kExitFailure;
  }
  fputs("sent\n", stdout);
  return kExitOK;
}

int compose(const std::vector<std::string>& args) {
  PresenterScope scope;
  auto composer = Composer::create(nullptr);
  std::vector<std::string> attachments;
  auto operands = OptionParser()
                      .value("--to", [&](const std::string& v) { composer->addToTo(v); })
                      .value("--cc", [&](const std::string& v) { composer->addToCc(v); })
                      .value("--bcc",
                             [&](const std::string& v) {
                               composer->setBcc(composer->bcc().empty() ? v : composer->bcc() + ", " + v);
                             })
                      .value("--subject", [&](const std::string& v) { composer->setSubject(v); })
                      .values("--attach", &attachments)
                      .parse(args);
  if (!operands.empty()) throw UsageError("unknown argument " + operands[0]);
  for (const auto& file : attachments) {
    std::string reason;
    if (!composer->attachFile(file, &reason)) {
      printError(reason);
      return kExitFailure;
    }
  }
  return editAndSend(*composer, scope);
}

// reply and forward: [MAILBOX] N, the message as list numbers it.
int respond(const std::vector<std::string>& input, bool forward) {
  PresenterScope scope;
  bool all = false;
  OptionParser options;
  if (!forward) options.flag("--all", &all);
  auto args = options.parse(input);
  std::string name = "Active";
  if (args.size() == 2) {
    name = args[0];
    args.erase(args.begin());
  }
  if (args.size() != 1 || !isNumber(args[0])) throw UsageError("expected [MAILBOX] N");
  auto repo = openMailbox(name);
  if (!repo) return kExitFailure;
  unsigned long long n = std::strtoull(args[0].c_str(), nullptr, 10);
  if (n == 0 || n > repo->numberOfMessages()) {
    printError(tq::stringWithFormat("there is no message %llu (the mailbox holds %zu)", n, repo->numberOfMessages()));
    return kExitFailure;
  }
  // A deleted message is listed too, so that every number list shows works.
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setVolatileDomain({{"DisplayDeletedMessages", tq::PlistValue("YES")}}, "ComposeCommand");
  d.setSearchList([&] {
    auto list = d.searchList();
    list.insert(list.begin(), "ComposeCommand");
    return list;
  }());
  RepositoryViewer viewer(repo);
  auto row = viewer.rowOfIndex(static_cast<size_t>(n - 1));
  if (!row) {
    printError(tq::stringWithFormat("message %llu cannot be shown", n));
    return kExitFailure;
  }
  viewer.setSelectedRows({*row});
  viewer.messageSelected();
  auto composer = Composer::create(&viewer);
  bool ok = forward ? composer->forwardMessage() : composer->replyIncludingMessage(all);
  if (!ok) {
    printError(tq::stringWithFormat("message %llu cannot be read", n));
    return kExitFailure;
  }
  return editAndSend(*composer, scope);
}

int reply(const std::vector<std::string>& args) { return respond(args, false); }
int forward(const std::vector<std::string>& args) { return respond(args, true); }

CommandRegistration composeRegistration({"compose",
                                         "[--to ADDR] [--cc ADDR] [--bcc ADDR] [--subject TEXT] [--attach FILE]...",
                                         compose});
CommandRegistration replyRegistration({"reply", "[--all] [MAILBOX] N", reply});
CommandRegistration forwardRegistration({"forward", "[MAILBOX] N", forward});

}  // namespace
}  // namespace mirabox::cli
