// "search": finds messages by sender, subject, recipients, body or any of
// them, in one mailbox (Active by default) or in every local mailbox,
// through the same search as the desktop's find panel (MessageFinder), and
// lists them as "list" does: on a terminal each mailbox's name above its
// aligned rows; piped (or with --tsv) one tab-separated line per message,
// the mailbox's name first. Case is ignored as "CaseSensitiveFind" says
// (YES, the default, ignores it; --case matches it exactly). Messages
// marked deleted are left out unless --all or "DisplayDeletedMessages".
// Exits 0 when something was found, 1 when nothing was (or a mailbox could
// not be searched), 2 for bad arguments.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>

#include "app/MailWiring.h"
#include "app/MessageFinder.h"
#include "cli/Command.h"
#include "cli/ListedMessage.h"
#include "cli/MessageListLayout.h"
#include "foundation/FileManager.h"
#include "foundation/TQUserDefaults.h"
#include "store/BerkleyMailbox.h"
#include "store/Mailbox.h"

namespace mirabox::cli {
namespace {

void print(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// Every local mailbox under the directory, named by its path.
void collect(const MailboxDictionary& tree, const std::string& prefix, std::vector<MessageFinder::Source>& out) {
  for (const auto& [name, entry] : tree) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (entry.mailbox) out.push_back(MessageFinder::Source{path, nullptr, entry.mailbox});
    if (entry.folder) collect(*entry.folder, path, out);
  }
}

int search(const std::vector<std::string>& input) {
  bool allMailboxes = false, regex = false, tsv = isatty(STDOUT_FILENO) != 1, exactCase = false;
  bool showDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  MessageQuery::Field field = MessageQuery::Field::Any;
  std::optional<std::string> text;
  std::vector<std::string> rest;
  for (size_t i = 0; i < input.size(); ++i) {
    const std::string& a = input[i];
    if (a == "--all-mailboxes") {
      allMailboxes = true;
    } else if (a == "--in") {
      if (i + 1 >= input.size()) throw UsageError("--in needs from, subject, to, body or any");
      auto f = MessageQuery::fieldNamed(input[++i]);
      if (!f) throw UsageError("--in takes from, subject, to, body or any, not " + input[i]);
      field = *f;
    } else if (a == "--regex") {
      if (i + 1 >= input.size()) throw UsageError("--regex needs a PATTERN");
      if (text) throw UsageError("give TEXT or --regex PATTERN, not both");
      text = input[++i];
      regex = true;
    } else if (a == "--case") {
      exactCase = true;
    } else if (a == "--all") {
      showDeleted = true;
    } else if (a == "--tsv") {
      tsv = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      throw UsageError("unknown option " + a);
    } else {
      rest.push_back(a);
    }
  }
  if (!text) {
    if (rest.empty()) throw UsageError("expected TEXT or --regex PATTERN");
    text = rest.front();
    rest.erase(rest.begin());
  }
  if (rest.size() > 1) throw UsageError("expected at most one MAILBOX");
  if (allMailboxes && !rest.empty()) throw UsageError("--all-mailboxes searches every mailbox: give no MAILBOX");
  bool ignoreCase = !exactCase && MessageFinder::ignoresCase();
  std::string error;
  auto query = MessageQuery::make(field, *text, regex, ignoreCase, &error);
  if (!query) throw UsageError(regex ? "the pattern does not compile: " + error : error);

  MailWiring::activeMailbox();  // made on first use
  std::vector<MessageFinder::Source> sources;
  if (allMailboxes) {
    collect(Mailbox::mailboxesAtPath(MailWiring::mailboxesDirectory()), "", sources);
  } else {
    std::string name = rest.empty() ? "Active" : rest[0];
    auto file = MailWiring::mailboxFileForName(name);
    if (!file) {
      printError("not a mailbox name: " + name);
      return kExitFailure;
    }
    if (!tq::FileManager::fileExists(*file)) {
      printError("no mailbox " + name + " in " + MailWiring::mailboxesDirectory());
      return kExitFailure;
    }
    sources.push_back(MessageFinder::Source{name, nullptr, BerkleyMailbox::mailboxWithPath(*file)});
  }

  bool cancelled = false;
  std::vector<std::string> failures;
  auto found = MessageFinder::search(sources, *query, nullptr, &cancelled, &failures);
  for (const auto& failure : failures) printError(failure);

  size_t listed = 0;
  std::string out;
  for (const auto& f : found) {
    std::vector<MessageListLayout::Row> rows;
    for (size_t index : f.indices) {
      auto header = f.repository->headerAtIndex(index);
      if (header->isDeleted() && !showDeleted) continue;
      ++listed;
      if (tsv)
        out += ListedMessage::oneLine(f.name) + "\t" + ListedMessage::tsvLine(*header, index + 1);
      else
        rows.push_back(ListedMessage::row(*header, index + 1));
    }
    if (!tsv && !rows.empty()) {
      if (!out.empty()) out += "\n";
      out += MessageListLayout::terminalSafe(f.name) + "\n";
      out += MessageListLayout::lines(rows, MessageListLayout::terminalWidth(STDOUT_FILENO), time(nullptr));
    }
  }
  print(out);
  if (listed == 0 && !tsv) printError("no message matches");
  if (!failures.empty()) return kExitFailure;
  return listed ? kExitOK : kExitFailure;
}

CommandRegistration registration(
    {"search",
     "[--all-mailboxes] [--in from|subject|to|body|any] [--case] [--all] [--tsv] TEXT|--regex PATTERN [MAILBOX]",
     search});

}  // namespace
}  // namespace mirabox::cli
