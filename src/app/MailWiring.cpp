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
#include "store/CachedBerkleyMessageRepository.h"

namespace mirabox {

namespace {
std::vector<std::string>& problems() {
  static std::vector<std::string> p;
  return p;
}

std::string setting(const char* key, const std::string& fallback = "") {
  return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or(fallback);
}
}  // namespace

std::string MailWiring::mailboxesDirectory() {
  std::string root = setting("MailboxesDirectory", "~/Mailboxes");
  return tq::standardizePath(tq::expandingTilde(root, tq::ProcessInfo::homeDirectory()));
}

std::optional<std::string> MailWiring::mailboxFileForName(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::string path = mailboxesDirectory();
  for (const auto& part : tq::split(name, '/')) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    for (unsigned char c : part)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    path = tq::appendPathComponent(path, part);
  }
  return path + ".mbox/mbox";
}

std::shared_ptr<MessageRepository> MailWiring::activeRepository() {
  std::string file = *mailboxFileForName("Active");
  if (!tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(file)))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create the mailbox directory %s",
                           tq::deletingLastPathComponent(file).c_str());
  if (!tq::FileManager::fileExists(file)) tq::FileManager::writeFileAtomically(file, "", 0600);
  return CachedBerkleyMessageRepository::repositoryWithPath(file);
}

double MailWiring::fetchInterval() {
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  long long minutes = d.integerForKey("TimedMailRetrieval");
  if (minutes <= 0) return 0;
  long long scale = d.integerForKey("TimeScale");
  if (scale == 0) scale = 1;  // a scale of 0 would divide by zero
  return static_cast<double>((minutes * 60) / scale);
}

void MailWiring::wireMailSources(bool startTimers) {
  problems().clear();
  MailFetcher& fetcher = MailFetcher::defaultFetcher();
  fetcher.removeAllMailSources();
  auto hosts = HostLoader::defaultLoader().loadHosts();
  std::set<std::string> accounts;
  for (const auto& host : hosts.value_or(HostList{})) {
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
    if (!extra->isArray())
      tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "Controller",
                             "addRemoteHostsToMailboxController:",
                             "[additionalSources isKindOfClass:[NSArray class]]", "Controller", __LINE__);
    for (const auto& p : extra->array()) {
      std::string path = p.isString() ? p.string() : std::string();
      // The spool sources arrive with the spool repository.
      TQ_LOG_ERROR("Controller", "Unable to initialize mail source: %s", path.c_str());
      problems().push_back(path + ": spool files cannot be read yet");
    }
  }
  fetcher.setMailDestination(activeRepository());
  fetcher.setIncomingFilter([](const std::shared_ptr<Message>& message, MessageRepository& source,
                               MessageRepository& destination) {
    return FilterController::filterIncomingMessageSourceDestination(message, &source, &destination);
  });
  if (!startTimers) return;
  if (double interval = fetchInterval(); interval > 0) fetcher.fetchWithTimeInterval(interval);
  if (tq::TQUserDefaults::standardUserDefaults().boolForKey("RetrieveOnStartup")) fetcher.fetch();
}

const std::vector<std::string>& MailWiring::wiringProblems() { return problems(); }

}  // namespace mirabox
