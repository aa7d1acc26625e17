/*
 * Turns the saved accounts and spool files into sources of the shared MailFetcher, and sets where
 * fetched mail goes and which filter it passes. wireMailSources clears the old sources first, so
 * it can run again when the host list changes. A source that cannot be made is noted in a shared
 * problem list and the others carry on, but an Active mailbox that cannot be opened raises. The
 * timer and the start-up fetch come last, when sources, destination and filter are in place.
 */
#include "app/MailWiring.h"

#include <sys/stat.h>

#include <set>

#include "filters/FilterController.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "retrieval/HostLoader.h"
#include "retrieval/MailFetcher.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "store/BerkleyMailbox.h"
#include "store/BerkleySpoolMessageRepository.h"
#include "store/Mailbox.h"

namespace mirabox {

namespace {
// One list for the whole process, made on first use. It has no lock, so wiring and reading the
// problems belong on the same thread.
std::vector<std::string>& problems() {
  static std::vector<std::string> p;
  return p;
}

// The fallback serves only for a key that is not set; a key set to an empty string gives the empty
// string.
std::string setting(const char* key, const std::string& fallback = "") {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or(fallback);
}
}  // namespace

std::string MailWiring::mailboxesDirectory() { return Mailbox::mailboxPath(); }

std::optional<std::string> MailWiring::mailboxFileForName(const std::string& name) {
  std::string reason;
  return Mailbox::mailboxFilePathForName(name, &reason);
}

std::shared_ptr<BerkleyMailbox> MailWiring::activeMailbox() {
  std::string reason;
  auto active = BerkleyMailbox::activeMailbox(&reason);
  if (!active)
    tq::TQException::raise(tq::kFileException, "The Active mailbox cannot be opened: %s",
                           reason.empty() ? "it cannot be made" : reason.c_str());
  return active;
}

void MailWiring::makeStandardMailboxes() {
  // Called for its effect: it makes the mailbox, or raises before the other two are tried.
  activeMailbox();
  // One that cannot be made now is made (or reported) when it is needed.
  for (const char* name : {"Drafts", "Outgoing"}) {
    try {
      std::string why;
      Mailbox::createMailboxNamed(name, &why);
    } catch (const tq::TQException&) {
    }
  }
}

std::shared_ptr<MessageRepository> MailWiring::activeRepository() { return activeMailbox()->repository(); }

double MailWiring::fetchInterval() {
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  long long minutes = d.integerForKey("TimedMailRetrieval");
  if (minutes <= 0) return 0;
  long long scale = d.integerForKey("TimeScale");
  if (scale <= 0) scale = 1;  // a scale of 0 would divide by zero, a negative one means nothing
  // The division is between whole numbers, before the cast: 10 minutes at scale 7 give 600 / 7 =
  // 85 seconds. Less than a second becomes 0, which callers take as off, as with 1 minute at scale
  // 100.
  return static_cast<double>((minutes * 60) / scale);
}

namespace {
// A spool file as a source; one that cannot be made is reported when it was
// asked for by name (the user's own spool may simply not exist).
void addSpool(const std::string& path, bool reportMissing) {
  // Entries of the extra sources that are not strings arrive here as empty paths and are skipped
  // without a report.
  if (path.empty()) return;
  if (!reportMissing && !tq::FileManager::fileExists(path)) return;
  try {
    // Failure has two forms: an exception brings its own reason, while a null repository falls
    // through to the general message at the end.
    if (auto repo = BerkleySpoolMessageRepository::repositoryWithPath(path)) {
      MailFetcher::defaultFetcher().addMailSource(repo);
      return;
    }
  } catch (const tq::TQException& e) {
    problems().push_back(path + ": " + e.reason());
    TQ_LOG_ERROR("Controller", "Unable to initialize mail source: %s", path.c_str());
    return;
  }
  problems().push_back(path + ": it cannot be read as a spool file");
  TQ_LOG_ERROR("Controller", "Unable to initialize mail source: %s", path.c_str());
}
}  // namespace

void MailWiring::wireMailSources(bool startTimers) {
  problems().clear();
  MailFetcher& fetcher = MailFetcher::defaultFetcher();
  // Without this, wiring again would add each source a second time.
  fetcher.removeAllMailSources();
  auto hosts = HostLoader::defaultLoader().loadHosts();
  std::set<std::string> accounts;
  // A host list that cannot be read counts as empty here, so the spool files are still wired.
  for (const auto& host : hosts.value_or(HostList{})) {
    // Tested before the account is entered in the set, so a disabled entry does not hide an
    // enabled one for the same account.
    if (!host->enabled()) continue;
    std::string account = tq::lowercase(host->protocol()) + ":" + host->username() + "@" + tq::lowercase(host->host());
    if (!accounts.insert(account).second) continue;  // listed twice: fetched once
    try {
      fetcher.addMailSource(std::make_shared<RemoteHostMessageRepository>(host));
    } catch (const tq::TQException& e) {
      std::string text = host->username() + "@" + host->host() + ": " + e.reason();
      TQ_LOG_ERROR("Controller", "Unable to initialize mail source: %s", text.c_str());
      problems().push_back(text);
    }
  }
  if (auto extra = tq::TQUserDefaults::standardUserDefaults().objectForKey("AdditionalBerkleyMailSources")) {
    // A value of another type raises here, before the destination, the filter or the timer is set.
    if (!extra->isArray())
      tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "Controller",
                             "addRemoteHostsToMailboxController:",
                             "[additionalSources isKindOfClass:[NSArray class]]", "Controller", __LINE__);
    for (const auto& p : extra->array()) addSpool(p.isString() ? p.string() : std::string(), true);
  }
  // The user's own spool file, where the system delivers local mail.
  std::string spool = tq::appendPathComponent(setting("MailDirectory", "/var/mail"),
                                              setting("SpoolUsername", tq::ProcessInfo::loginName()));
  // By default this is /var/mail plus the login name. Many users have no such file, so a missing
  // one is no problem to report.
  addSpool(spool, false);
  fetcher.setMailDestination(activeRepository());
  fetcher.setIncomingFilter([](const std::shared_ptr<Message>& message, MessageRepository& source,
                               MessageRepository& destination) {
    return FilterController::filterIncomingMessageSourceDestination(message, &source, &destination);
  });
  if (!startTimers) return;
  if (double interval = fetchInterval(); interval > 0) fetcher.fetchWithTimeInterval(interval);
  // Does not depend on the timer: with timed fetching off, mail is still fetched once at start-up.
  if (tq::TQUserDefaults::standardUserDefaults().boolForKey("RetrieveOnStartup")) fetcher.fetch();
}

const std::vector<std::string>& MailWiring::wiringProblems() { return problems(); }

}  // namespace mirabox
