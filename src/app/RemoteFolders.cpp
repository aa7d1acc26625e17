/*
 * Translates between full folder names such as "ann@mail/Lists/dev" and the IMAP4 mailboxes behind
 * them. splitName cuts off the account by comparing with the configured hosts, and serverName
 * looks up the rest in the list foldersOfHost gets from the server, which yields the server's own
 * spelling and delimiter. Creating and deleting build on these steps. Failures come back as an
 * empty result or false, with a text in *reason when the caller gave a place for it.
 */
#include "app/RemoteFolders.h"

#include <algorithm>

#include "foundation/TQString.h"
#include "retrieval/HostLoader.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

namespace {
// Null when the host's translator is not an IMAP4 one. The context host is set on each call,
// before the translator is used.
std::shared_ptr<Imap4Translator> translatorFor(const std::shared_ptr<HostObject>& host) {
  auto translator = std::dynamic_pointer_cast<Imap4Translator>(ProtocolTranslator::translatorForHost(host));
  if (translator) translator->setContextHost(host);
  return translator;
}

std::string displayed(const std::string& name, const std::string& delimiter) {
  // With "." as delimiter, "Lists.dev" is shown as "Lists/dev". An empty delimiter gives nothing
  // to search for, so the name is returned unchanged.
  if (delimiter.empty() || delimiter == "/") return name;
  std::string out = name;
  tq::replaceAll(out, delimiter, "/");
  return out;
}

// The server's name of a folder given with "/" between levels.
std::optional<std::string> serverName(const std::shared_ptr<HostObject>& host, const std::string& folder,
                                      std::string* delimiter, std::string* reason) {
  // *reason is filled only when the listing fails; a folder that is just not listed leaves it
  // alone, and mailboxForName tells the two cases apart by that.
  auto folders = RemoteFolders::foldersOfHost(host, reason);
  if (!folders) return std::nullopt;
  for (const auto& f : *folders)
    if (f.displayName == folder || f.name == folder) {
      *delimiter = f.delimiter;
      return f.name;
    }
  return std::nullopt;
}
}  // namespace

std::vector<std::shared_ptr<HostObject>> RemoteFolders::imapHosts() {
  std::vector<std::shared_ptr<HostObject>> out;
  for (const auto& host : HostLoader::defaultLoader().loadHosts().value_or(HostList{}))
    if (host && host->protocol() == "IMAP4") out.push_back(host);
  return out;
}

std::string RemoteFolders::accountName(const HostObject& host) { return host.username() + "@" + host.host(); }

std::optional<std::vector<RemoteFolders::Folder>> RemoteFolders::foldersOfHost(const std::shared_ptr<HostObject>& host,
                                                                               std::string* reason) {
  auto translator = translatorFor(host);
  if (!translator) {
    if (reason) *reason = accountName(*host) + " is not an IMAP4 account";
    return std::nullopt;
  }
  auto entries = translator->mailboxesAtPathSearchPattern("", "*");
  if (!entries) {
    if (reason) *reason = accountName(*host) + ": " + translator->error();
    return std::nullopt;
  }
  std::vector<Folder> out;
  for (const auto& e : *entries) {
    // A name no line of output could show is left out.
    bool printable = !e.name.empty();
    for (unsigned char c : e.name)
      if (c < 0x20 || c == 0x7f) printable = false;
    if (!printable) continue;
    Folder f{e.name, displayed(e.name, e.delimiter), e.delimiter, !e.hasFlag("\\Noselect")};
    out.push_back(std::move(f));
  }
  std::sort(out.begin(), out.end(), [](const Folder& a, const Folder& b) {
    // INBOX first, as every client shows it.
    bool ai = tq::equalsIgnoringCase(a.name, "INBOX"), bi = tq::equalsIgnoringCase(b.name, "INBOX");
    // If exactly one of the two is INBOX it goes first; otherwise the display names decide,
    // compared byte by byte, so "Zoo" comes before "apple".
    if (ai != bi) return ai;
    return a.displayName < b.displayName;
  });
  return out;
}

std::optional<std::pair<std::shared_ptr<HostObject>, std::string>> RemoteFolders::splitName(
    const std::string& fullName) {
  std::shared_ptr<HostObject> best;
  size_t bestLength = 0;
  for (const auto& host : imapHosts()) {
    std::string prefix = accountName(*host) + "/";
    // The prefix includes the slash, so "ann@mail" does not match "ann@mailer/x". For
    // "ann@mail/Lists/dev" the prefix is 9 characters long and "Lists/dev" remains. Between two
    // equally long prefixes the first host stays, because the comparison is strict.
    if (tq::hasPrefix(fullName, prefix) && prefix.size() > bestLength) {
      best = host;
      bestLength = prefix.size();
    }
  }
  if (!best) return std::nullopt;
  return std::make_pair(best, fullName.substr(bestLength));
}

bool RemoteFolders::isRemoteName(const std::string& fullName) { return splitName(fullName).has_value(); }

std::shared_ptr<Imap4Mailbox> RemoteFolders::mailboxForName(const std::string& fullName, std::string* reason) {
  auto split = splitName(fullName);
  if (!split) {
    if (reason) *reason = "no account for " + fullName;
    return nullptr;
  }
  auto& [host, folder] = *split;
  // INBOX is recognised in any letter case and opened without asking the server for its folder
  // list; other names cost a listing.
  if (tq::equalsIgnoringCase(folder, "INBOX")) {
    auto inbox = std::make_shared<Imap4Mailbox>(host, "INBOX");
    inbox->setINBOX(true);
    return inbox;
  }
  std::string delimiter, why;
  auto name = serverName(host, folder, &delimiter, &why);
  if (!name) {
    if (reason) *reason = why.empty() ? "no folder " + folder + " at " + accountName(*host) : why;
    return nullptr;
  }
  return std::make_shared<Imap4Mailbox>(host, *name, delimiter);
}

bool RemoteFolders::createFolder(const std::string& fullName, std::string* reason) {
  auto split = splitName(fullName);
  if (!split || split->second.empty()) {
    if (reason) *reason = "no account for " + fullName;
    return false;
  }
  auto& [host, folder] = *split;
  // The server's delimiter for the levels typed with "/".
  std::string delimiter = "/";
  auto folders = foldersOfHost(host, reason);
  if (!folders) return false;
  // The first folder that reports a delimiter decides for the whole account: with "." the typed
  // "Lists/dev" is created as "Lists.dev". If none reports one, "/" is kept.
  for (const auto& f : *folders)
    if (!f.delimiter.empty()) {
      delimiter = f.delimiter;
      break;
    }
  std::string name = folder;
  if (delimiter != "/") tq::replaceAll(name, "/", delimiter);
  auto translator = translatorFor(host);
  if (!translator->createMailbox(name)) {
    if (reason) *reason = accountName(*host) + ": " + translator->error();
    return false;
  }
  return true;
}

bool RemoteFolders::deleteFolder(const std::string& fullName, std::string* reason) {
  auto mailbox = mailboxForName(fullName, reason);
  if (!mailbox) return false;
  // mailboxForName sets this mark for INBOX in any letter case, so testing the mailbox covers
  // "inbox" as well.
  if (mailbox->isINBOX()) {
    if (reason) *reason = "the INBOX cannot be deleted";
    return false;
  }
  std::string why;
  if (!mailbox->deleteMailboxWithReason(&why)) {
    if (reason) *reason = accountName(*mailbox->host()) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace mirabox
