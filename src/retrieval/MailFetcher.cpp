#include "retrieval/MailFetcher.h"

#include <algorithm>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQMainThreadNotifications.h"
#include "foundation/TQString.h"
#include "store/BerkleyMessageRepository.h"

namespace mirabox {

namespace {
const char* kProcessWillTerminate = "TQProcessWillTerminate";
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
    auto report = [&](const std::string& name, const std::string& why) {
      TQ_LOG_ERROR("MailFetcher", "%s %s: failed to fetch from mail source %s: %s", "MailFetcher",
                   "_fetchToDestination:", name.c_str(), why.c_str());
      failures.emplace_back(name, why);
    };
    if (!dynamic_cast<BerkleyMessageRepository*>(destination.get())) {
      report("(none)", tq::stringWithFormat("Writing not supported on repository %s", destination->title().c_str()));
      sources.clear();
    }
    // A source that fails is reported and the others are still fetched:
    // one broken account must not hold back everyone's mail.
    auto* mailbox = dynamic_cast<BerkleyMessageRepository*>(destination.get());
    for (const auto& source : sources) {
      source->beginTransaction();
      try {
        source->recoverInterruptedStore(*destination);
        // A long fetch comes in parts, each stored before the next is
        // taken, so that what is stored stays stored when the fetch stops.
        IndexList handedOut;
        do {
          IndexList indices;
          MessageList messages = source->messagesWithRetrievedIndices(&indices);
          uint32_t count = 0;
          MessageList kept = filterMessages(messages, *source, *destination, &count);
          // The destination writes and fsyncs before it returns; it raises
          // when it cannot, and then nothing is deleted at the source. The
          // source journals the append before it begins (under the
          // destination's lock, so no other append is taken for it).
          std::string path = mailbox->path();
          destination->beginTransaction();
          mailbox->setAppendJournal([&](uint64_t sizeBefore, uint64_t start, uint64_t length, std::string* why) {
            try {
              source->willStoreRetrievedMessages(indices, path, sizeBefore, start, length);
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
          source->didStoreRetrievedMessages(indices);
          total += count;
          handedOut.insert(handedOut.end(), indices.begin(), indices.end());
        } while (source->hasMoreMessagesToRetrieve());
        if (source->shouldDeleteAfterRetrieve() && !handedOut.empty()) {
          std::sort(handedOut.begin(), handedOut.end());
          handedOut.erase(std::unique(handedOut.begin(), handedOut.end()), handedOut.end());
          size_t failed = 0;
          if (!source->deleteMessagesAtIndicesFailureIndex(handedOut, &failed))
            TQ_LOG_ERROR("MailFetcher", "Unable to delete message at index %zu from repository %s", failed,
                         source->title().c_str());
        }
      } catch (const tq::TQException& e) {
        report(source->title(), e.reason());
      } catch (const std::exception& e) {
        report(source->title(), e.what());
      }
      try {
        source->endRetrieval();
      } catch (const std::exception& e) {
        TQ_LOG_ERROR("MailFetcher", "%s: %s", source->title().c_str(), e.what());
      }
      source->endTransaction();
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
