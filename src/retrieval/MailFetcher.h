// The one object that brings new mail in: a list of mail sources
// (repositories that hand out new messages: spool files, remote mailboxes)
// and one destination (the Active mailbox's repository). A fetch runs on a
// worker thread of its own, one at a time: for each source it takes the new
// messages (part by part where the source hands them out so), passes each
// through the incoming filter, appends the survivors to the destination —
// which writes and fsyncs them, and tells the source before and after, so
// that the source can journal and record what it handed out — and only
// then, where the source asks for it, deletes them at the source. The main thread learns
// of it through TQMailWillFetch, TQMailFetched and TQMailDidFetch.
//
// A source fails when reading it raises or reports an error (what it
// reports through the alert service while it is read is collected, not
// shown): its failure is recorded once in lastFailures, what arrived whole
// is still stored, and nothing is deleted at it. A raised stop request
// (TQStopRequest) ends the fetch at the next source or message boundary,
// with nothing deleted after it.
//
// The incoming filter is installed by the application (the filter chain
// lives above this layer); without one every message is kept. Sources and
// the destination are shared; the fetcher keeps them alive while it holds
// them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/RunLoop.h"
#include "store/MessageRepository.h"

namespace mirabox {

inline constexpr const char* kMailWillFetchNotification = "TQMailWillFetch";
inline constexpr const char* kMailFetchedNotification = "TQMailFetched";
inline constexpr const char* kMailDidFetchNotification = "TQMailDidFetch";
inline constexpr const char* kMessageCountKey = "TQMessageCount";

class MailFetcher {
 public:
  // The filter: the message to keep (possibly another one), or null to drop it.
  using IncomingFilter = std::function<std::shared_ptr<Message>(
      const std::shared_ptr<Message>& message, MessageRepository& source, MessageRepository& destination)>;

  MailFetcher();
  ~MailFetcher();  // waits for a running fetch

  // The shared fetcher. On TQProcessWillTerminate it waits for a running
  // fetch to end, stops its timer and lets its repositories go.
  static MailFetcher& defaultFetcher();

  // A source already on the list (the same repository) is not added twice.
  void addMailSource(const std::shared_ptr<MessageRepository>& source);
  void removeMailSource(const std::shared_ptr<MessageRepository>& source);
  void removeAllMailSources();
  std::vector<std::shared_ptr<MessageRepository>> mailSources() const;
  void setMailDestination(const std::shared_ptr<MessageRepository>& destination);
  std::shared_ptr<MessageRepository> mailDestination() const;
  void setIncomingFilter(IncomingFilter filter);

  // Starts a fetch unless one is running; answers whether it started.
  bool fetch();
  // Repeats fetch every interval (seconds) on the main run loop; the first
  // one interval from now. A second call replaces the first.
  void fetchWithTimeInterval(double seconds);
  void cancelRepeatingFetch();
  bool isFetching() const { return _fetching.load(); }
  // Blocks until no fetch is running.
  void waitUntilIdle();

  MessageList filterMessages(const MessageList& messages, MessageRepository& source, MessageRepository& destination,
                             uint32_t* filteredCount);

  // Of the last fetch: the sources that failed, with why (for reports).
  std::vector<std::pair<std::string, std::string>> lastFailures() const;
  uint32_t lastStoredCount() const { return _lastStored.load(); }

 private:
  void fetchToDestination(std::shared_ptr<MessageRepository> destination,
                          std::vector<std::shared_ptr<MessageRepository>> sources);
  void post(const char* name, tq::UserInfo info = {});

  mutable std::mutex _lock;  // the list, the destination, the filter, the failures
  std::vector<std::shared_ptr<MessageRepository>> _mailSources;
  std::shared_ptr<MessageRepository> _mailDestination;
  IncomingFilter _filter;
  std::atomic<bool> _fetching{false};
  std::thread _worker;
  std::mutex _workerMutex;
  std::optional<tq::RunLoop::TimerId> _timer;
  std::vector<std::pair<std::string, std::string>> _failures;
  std::atomic<uint32_t> _lastStored{0};
};

}  // namespace mirabox
