#include "retrieval/MailFetcher.h"

#include <algorithm>

#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQMainThreadNotifications.h"
#include "foundation/TQStopRequest.h"
#include "foundation/TQString.h"
#include "store/BerkleyMessageRepository.h"

namespace mirabox {

namespace {
const char* kProcessWillTerminate = "TQProcessWillTerminate";

// One text out of what a source reported: each report once, in order, on
// lines of their own; a report already contained in another is left out.
std::string joinedReports(const std::string& title, const std::vector<std::string>& reports) {
  // Reports name the host ("HOST: text"); the source's title already does.
  size_t at = title.rfind('@');
  std::string hostPrefix = at == std::string::npos ? std::string() : title.substr(at + 1) + ": ";
  std::vector<std::string> kept;
  for (const auto& r : reports) {
    std::string text(tq::trimmed(r));
    if (!hostPrefix.empty() && tq::hasPrefix(text, hostPrefix))
      text = std::string(tq::trimmed(text.substr(hostPrefix.size())));
    if (text.empty()) continue;
    bool known = false;
    for (auto& k : kept) {
      if (k.find(text) != std::string::npos)
        known = true;
      else if (text.find(k) != std::string::npos) {
        k = text;
        known = true;
      }
      if (known) break;
    }
    if (!known) kept.push_back(text);
  }
  std::string out;
  for (const auto& k : kept) out += (out.empty() ? "" : "; ") + k;
  return out;
}
}  // namespace

MailFetcher::MailFetcher() = default;

MailFetcher::~MailFetcher() {
  cancelRepeatingFetch();
  waitUntilIdle();
}

MailFetcher& MailFetcher::defaultFetcher() {
  static MailFetcher* fetcher = [] {
    auto* f = new MailFetcher();  // lives until the process ends
    tq::NotificationCenter::defaultCenter().addObserver(f, kProcessWillTerminate, nullptr, [f](const tq::Notification&) {
      // Quit waits for a running fetch: the mailboxes close and the locks go
      // only after every fetched message is on disk.
      f->cancelRepeatingFetch();
      f->waitUntilIdle();
      std::lock_guard<std::mutex> g(f->_lock);
      f->_mailSources.clear();
      f->_mailDestination.reset();
    });
    return f;
  }();
  return *fetcher;
}

void MailFetcher::addMailSource(const std::shared_ptr<MessageRepository>& source) {
  if (!source) return;
  std::lock_guard<std::mutex> g(_lock);
  if (std::find(_mailSources.begin(), _mailSources.end(), source) == _mailSources.end()) _mailSources.push_back(source);
}

void MailFetcher::removeMailSource(const std::shared_ptr<MessageRepository>& source) {
  std::lock_guard<std::mutex> g(_lock);
  std::erase(_mailSources, source);
}

void MailFetcher::removeAllMailSources() {
  std::lock_guard<std::mutex> g(_lock);
  _mailSources.clear();
}

std::vector<std::shared_ptr<MessageRepository>> MailFetcher::mailSources() const {
  std::lock_guard<std::mutex> g(_lock);
  return _mailSources;
}

void MailFetcher::setMailDestination(const std::shared_ptr<MessageRepository>& destination) {
  std::lock_guard<std::mutex> g(_lock);
  _mailDestination = destination;
}

std::shared_ptr<MessageRepository> MailFetcher::mailDestination() const {
  std::lock_guard<std::mutex> g(_lock);
  return _mailDestination;
}

void MailFetcher::setIncomingFilter(IncomingFilter filter) {
  std::lock_guard<std::mutex> g(_lock);
  _filter = std::move(filter);
}

std::vector<std::pair<std::string, std::string>> MailFetcher::lastFailures() const {
  std::lock_guard<std::mutex> g(_lock);
  return _failures;
}

bool MailFetcher::fetch() {
  bool expected = false;
  if (!_fetching.compare_exchange_strong(expected, true)) return false;  // one is running
  std::lock_guard<std::mutex> w(_workerMutex);
  if (_worker.joinable()) _worker.join();  // the previous worker has ended
  _worker = std::thread(&MailFetcher::fetchToDestination, this, mailDestination(), mailSources());
  return true;
}

void MailFetcher::waitUntilIdle() {
  std::lock_guard<std::mutex> w(_workerMutex);
  if (_worker.joinable()) _worker.join();
}

void MailFetcher::fetchWithTimeInterval(double seconds) {
  cancelRepeatingFetch();
  _timer = tq::RunLoop::main().addTimer(tq::RunLoop::Duration(seconds), true, [this] { fetch(); });
}

void MailFetcher::cancelRepeatingFetch() {
  if (_timer) tq::RunLoop::main().invalidateTimer(*_timer);
  _timer.reset();
}

void MailFetcher::post(const char* name, tq::UserInfo info) {
  tq::TQMainThreadNotifications::postNotificationNameObjectUserInfoToMainThread(name, this, std::move(info), true);
}

MessageList MailFetcher::filterMessages(const MessageList& messages, MessageRepository& source,
                                        MessageRepository& destination, uint32_t* filteredCount) {
  IncomingFilter filter;
  {
    std::lock_guard<std::mutex> g(_lock);
    filter = _filter;
  }
  MessageList kept;
  kept.reserve(messages.size());
  for (const auto& m : messages) {
    std::shared_ptr<Message> result = filter ? filter(m, source, destination) : m;
    if (result) kept.push_back(result);
  }
  if (filteredCount) *filteredCount = static_cast<uint32_t>(kept.size());
  return kept;
}

void MailFetcher::fetchToDestination(std::shared_ptr<MessageRepository> destination,
                                     std::vector<std::shared_ptr<MessageRepository>> sources) {
  uint32_t total = 0;
  std::vector<std::pair<std::string, std::string>> failures;
  if (destination) {
    post(kMailWillFetchNotification);
    // Each failure is recorded once, for the caller to show (the command
    // line names it on stderr, the desktop program in its panel).
    auto report = [&](const std::string& name, const std::string& why) { failures.emplace_back(name, why); };
    if (!dynamic_cast<BerkleyMessageRepository*>(destination.get())) {
      report("(none)", tq::stringWithFormat("Writing not supported on repository %s", destination->title().c_str()));
      sources.clear();
    }
    auto* mailbox = dynamic_cast<BerkleyMessageRepository*>(destination.get());
    // One part of a source's new messages into the destination, which writes
    // and fsyncs before it returns; it raises when it cannot, and then
    // nothing is deleted at the source. The source journals the append
    // before it begins (under the destination's lock, so no other append is
    // taken for it) and records the part once it is on disk.
    auto storePart = [&](MessageRepository& source, const IndexList& indices, const MessageList& kept) {
      std::string path = mailbox->path();
      destination->beginTransaction();
      mailbox->setAppendJournal([&](uint64_t sizeBefore, uint64_t start, uint64_t length, std::string* why) {
        try {
          source.willStoreRetrievedMessages(indices, path, sizeBefore, start, length);
          return true;
        } catch (const tq::TQException& e) {
          *why = e.reason();
        } catch (const std::exception& e) {
          *why = e.what();
        }
        return false;
      });
      try {
        destination->appendMessages(kept);
      } catch (...) {
        mailbox->setAppendJournal(nullptr);
        destination->endTransaction();
        throw;
      }
      mailbox->setAppendJournal(nullptr);
      destination->endTransaction();
      source.didStoreRetrievedMessages(indices);
    };
    // A source that fails is reported and the others are still fetched:
    // one broken account must not hold back everyone's mail.
    for (const auto& source : sources) {
      if (tq::TQStopRequest::isRaised()) break;  // the next safe point
      source->beginTransaction();
      // What the source reports while it is read (a refused connection, a
      // server's refusal, a message cut short) is its failure.
      std::vector<std::string> reports;
      bool stored = false, retrievalFailed = false;
      // The stop came before the source was read to its end, or while its
      // messages were being deleted.
      bool stoppedReading = false, stoppedDeleting = false, readToTheEnd = false;
      {
        tq::ErrorHandler::Collector collector;
        try {
          source->recoverInterruptedStore(*destination);
          // A long fetch comes in parts, each stored before the next is
          // taken, so that what is stored stays stored when the fetch stops
          // or the server fails half-way.
          IndexList handedOut;
          for (;;) {
            IndexList indices;
            MessageList messages = source->messagesWithRetrievedIndices(&indices);
            retrievalFailed = !collector.texts().empty();
            stoppedReading = tq::TQStopRequest::isRaised();
            uint32_t count = 0;
            MessageList kept = filterMessages(messages, *source, *destination, &count);
            storePart(*source, indices, kept);
            total += count;
            if (!messages.empty()) stored = true;
            handedOut.insert(handedOut.end(), indices.begin(), indices.end());
            if (retrievalFailed || stoppedReading || !source->hasMoreMessagesToRetrieve()) break;
          }
          readToTheEnd = !retrievalFailed && !stoppedReading;
          // After a failed or stopped retrieval nothing is deleted: what
          // came whole is stored (and recorded, so it is not fetched again),
          // and the server keeps every message.
          if (source->shouldDeleteAfterRetrieve() && !handedOut.empty() && readToTheEnd) {
            std::sort(handedOut.begin(), handedOut.end());
            handedOut.erase(std::unique(handedOut.begin(), handedOut.end()), handedOut.end());
            size_t failed = 0;
            if (!source->deleteMessagesAtIndicesFailureIndex(handedOut, &failed)) {
              if (tq::TQStopRequest::isRaised())
                stoppedDeleting = true;
              else
                reports.push_back(tq::stringWithFormat("Unable to delete message %zu at the server", failed + 1));
            }
          }
        } catch (const tq::TQException& e) {
          reports.push_back(e.reason());
        } catch (const std::exception& e) {
          reports.push_back(e.what());
        }
        try {
          source->endRetrieval();
        } catch (const tq::TQException& e) {
          reports.push_back(e.reason());
        } catch (const std::exception& e) {
          reports.push_back(e.what());
        }
        reports.insert(reports.begin(), collector.texts().begin(), collector.texts().end());
      }
      source->endTransaction();
      if (!readToTheEnd && tq::TQStopRequest::isRaised()) stoppedReading = true;  // stopped while it raised
      if (stoppedReading || stoppedDeleting) {
        report(source->title(), stoppedDeleting
                                    ? "stopped while deleting at the server: every message is stored; some may "
                                      "not have been deleted"
                                : stored ? "stopped: the messages that arrived whole are stored; nothing was deleted"
                                         : "stopped before anything was stored; nothing was deleted");
        break;
      }
      if (!reports.empty()) {
        std::string why = joinedReports(source->title(), reports);
        if (stored && retrievalFailed && source->shouldDeleteAfterRetrieve())
          why += " (what arrived whole is stored; nothing was deleted)";
        report(source->title(), why);
      }
      if (tq::TQStopRequest::isRaised()) break;  // this source was done; the others wait
    }
    if (total != 0) post(kMailFetchedNotification, {{kMessageCountKey, total}});
    post(kMailDidFetchNotification);
  }
  {
    std::lock_guard<std::mutex> g(_lock);
    _failures = std::move(failures);
  }
  _lastStored = total;
  _fetching = false;
}

}  // namespace mirabox
