// "fetch": brings the mail of every enabled host and spool source into the
// Active mailbox, as one fetch of the mail fetcher; "--account HOST[/USER]"
// fetches that one account alone. On a terminal a progress
// line shows how far it is (taken away while a password is asked for); at
// the end the number of new messages. Exit 0, or 1 with each failing source
// named once. Active's lock is held for the whole fetch, so that two fetches
// (or a fetch and another command on Active) take turns: a second one waits
// as long as "MailboxLockTimeout" says, then fails before anything is
// fetched. SIGTERM, SIGINT or SIGHUP stops the fetch at its next safe point (what
// arrived whole is stored, nothing more is deleted) and the command exits 1
// saying so.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "app/MailWiring.h"
#include "cli/Command.h"
#include "cli/OptionParser.h"
#include "foundation/RunLoop.h"
#include "foundation/TQStopRequest.h"
#include "foundation/TQString.h"
#include "net/TerminalPasswordPrompt.h"
#include "retrieval/HostLoader.h"
#include "retrieval/MailFetcher.h"
#include "retrieval/ProtocolTranslator.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "store/BerkleyMailbox.h"
#include "store/MailboxLock.h"

namespace mirabox::cli {
namespace {

// The progress line on the terminal, and the password prompt that must not
// share the line with it: while a prompt is shown (on the fetch's worker
// thread) the line is taken away and not drawn.
class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : _terminal(terminal) {}
  void draw() {
    std::lock_guard<std::mutex> g(_mutex);
    if (!_terminal || _prompting) return;
    uint32_t max = ProtocolTranslator::gaugeMaximum();
    uint32_t value = ProtocolTranslator::gaugeValue();
    int percent = max ? static_cast<int>(100.0 * value / max) : 0;
    fprintf(stderr, "\rfetching... %3d%%", percent > 100 ? 100 : percent);
    _shown = true;
  }
  void erase() {
    std::lock_guard<std::mutex> g(_mutex);
    eraseLocked();
  }
  std::optional<std::string> ask(const std::string& prompt, std::string* error) {
    {
      std::lock_guard<std::mutex> g(_mutex);
      _prompting = true;
      eraseLocked();
    }
    auto answer = tq::TerminalPasswordPrompt::readFromTerminal(prompt, error);
    std::lock_guard<std::mutex> g(_mutex);
    _prompting = false;
    return answer;
  }

 private:
  void eraseLocked() {
    if (!_shown) return;
    fputs("\r                \r", stderr);
    fflush(stderr);
    _shown = false;
  }
  std::mutex _mutex;
  bool _terminal;
  bool _prompting = false;
  bool _shown = false;
};

// The enabled accounts "--account HOST[/USER]" names; nothing (reported)
// when it names none, or several at one host without a USER.
std::optional<std::vector<std::shared_ptr<HostObject>>> chosenAccounts(const std::string& account) {
  size_t slash = account.find('/');
  std::string host = account.substr(0, slash);
  std::optional<std::string> user;
  if (slash != std::string::npos) user = account.substr(slash + 1);
  if (host.empty() || (user && user->empty())) throw UsageError("--account needs HOST or HOST/USER");
  auto hosts = HostLoader::defaultLoader().loadHosts();
  if (!hosts) {
    printError("the host list cannot be read");
    return std::nullopt;
  }
  std::vector<std::shared_ptr<HostObject>> chosen;
  for (const auto& h : *hosts)
    if (h->enabled() && tq::equalsIgnoringCase(h->host(), host) && (!user || h->username() == *user))
      chosen.push_back(h);
  if (chosen.empty()) {
    printError("no enabled account " + account + " in the host list (\"mirabox-cli hosts list\" shows them)");
    return std::nullopt;
  }
  std::set<std::string> users;
  for (const auto& h : chosen) users.insert(h->username());
  if (users.size() > 1) {
    std::string names;
    for (const auto& u : users) names += (names.empty() ? "" : ", ") + u;
    printError("there are several accounts at " + host + " (" + names + "): give --account " + host + "/USER");
    return std::nullopt;
  }
  return chosen;
}

// Whether a fetch source (or a wiring problem's text) is one of ACCOUNTS.
bool isChosen(const std::shared_ptr<MessageRepository>& source,
              const std::vector<std::shared_ptr<HostObject>>& accounts) {
  auto remote = std::dynamic_pointer_cast<RemoteHostMessageRepository>(source);
  if (!remote) return false;
  for (const auto& a : accounts)
    if (remote->host() == a ||
        (tq::equalsIgnoringCase(remote->host()->host(), a->host()) && remote->host()->username() == a->username()))
      return true;
  return false;
}

int fetch(const std::vector<std::string>& input) {
  std::string account;
  auto args = OptionParser().value("--account", &account).parse(input);
  if (!args.empty()) throw UsageError("fetch takes no arguments but --account");
  std::optional<std::vector<std::shared_ptr<HostObject>>> accounts;
  if (!account.empty()) {
    accounts = chosenAccounts(account);
    if (!accounts) return kExitFailure;
  }
  MailWiring::makeStandardMailboxes();
  std::shared_ptr<BerkleyMailbox> active = MailWiring::activeMailbox();
  auto hold = std::make_unique<MailboxLock::Hold>(active->path());
  MailWiring::wireMailSources(/*startTimers=*/false);
  MailFetcher& fetcher = MailFetcher::defaultFetcher();
  if (accounts) {
    // One account alone: the other sources (and whatever is wrong with
    // them) stay out of this fetch.
    for (const auto& source : fetcher.mailSources())
      if (!isChosen(source, *accounts)) fetcher.removeMailSource(source);
  }
  static ProgressLine progress(isatty(STDERR_FILENO) != 0);
  tq::TerminalPasswordPrompt::setPrompter(
      [](const std::string& prompt, std::string* error) { return progress.ask(prompt, error); });
  if (!fetcher.fetch()) {
    printError("a fetch is running already");
    return kExitFailure;
  }
  // A short tick, so that the command ends as soon as the fetch does; the
  // line is drawn every tenth of a second.
  auto nextDraw = tq::RunLoop::Clock::now() + std::chrono::milliseconds(100);
  while (fetcher.isFetching()) {
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(5));
    if (tq::RunLoop::Clock::now() >= nextDraw) {
      progress.draw();
      nextDraw = tq::RunLoop::Clock::now() + std::chrono::milliseconds(100);
    }
  }
  fetcher.waitUntilIdle();
  tq::TerminalPasswordPrompt::setPrompter(nullptr);
  tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now());  // deliver what the fetch posted
  progress.erase();
  int status = kExitOK;
  for (const auto& problem : MailWiring::wiringProblems()) {
    if (accounts && !tq::hasPrefix(problem, (*accounts)[0]->username() + "@" + (*accounts)[0]->host() + ":")) continue;
    printError(problem);
    status = kExitFailure;
  }
  for (const auto& [source, why] : fetcher.lastFailures()) {
    printError(source + ": " + why);
    status = kExitFailure;
  }
  if (tq::TQStopRequest::isRaised()) {
    int sig = tq::TQStopRequest::signalNumber();
    const char* name = sig > 0 ? sigabbrev_np(sig) : nullptr;
    printError(name ? tq::stringWithFormat("stopped by SIG%s", name) : std::string("stopped"));
    status = kExitFailure;
  }
  uint32_t stored = fetcher.lastStoredCount();
  std::string line = stored == 1 ? "1 new message\n" : tq::stringWithFormat("%u new messages\n", stored);
  fputs(line.c_str(), stdout);
  return status;
}

CommandRegistration registration({"fetch", "[--account HOST[/USER]]", fetch});

}  // namespace
}  // namespace mirabox::cli
