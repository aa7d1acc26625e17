// MessageRepository: the generic operations over the per-store primitives,
// the message source entries and the main-thread posting.
#include "store/MessageRepository.h"

#include <algorithm>
#include <cctype>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQMainThreadNotifications.h"
#include "foundation/TQUserDefaults.h"
#include "store/MessageQuery.h"

namespace mirabox {

std::shared_ptr<MessageRepository> messageRepository(Message& message) {
  auto it = message.userInfo().find(kMessageKeyForMessageRepository);
  if (it == message.userInfo().end()) return nullptr;
  // The pointer form of any_cast answers null for an entry of another type instead of throwing, so
  // such an entry reads as absent; lock() then answers null once the repository is gone.
  auto weak = std::any_cast<std::weak_ptr<MessageRepository>>(&it->second);
  return weak ? weak->lock() : nullptr;
}

void setMessageRepository(Message& message, const std::shared_ptr<MessageRepository>& repository) {
  // The explicit type matters: messageRepository finds the entry only when exactly a
  // std::weak_ptr<MessageRepository> is stored, not a shared pointer or a weak pointer to a
  // subclass.
  message.userInfo()[kMessageKeyForMessageRepository] = std::weak_ptr<MessageRepository>(repository);
}

std::optional<size_t> indexInMessageRepository(Message& message) {
  auto it = message.userInfo().find(kMessageKeyForMessageRepositoryIndex);
  if (it == message.userInfo().end()) return std::nullopt;
  if (auto v = std::any_cast<size_t>(&it->second)) return *v;
  return std::nullopt;
}

void setIndexInMessageRepository(Message& message, size_t index) {
  // Stored as size_t, the one type indexInMessageRepository accepts; an int stored under this key
  // would read as no index.
  message.userInfo()[kMessageKeyForMessageRepositoryIndex] = index;
}

MessageRepository::MessageRepository() = default;
MessageRepository::~MessageRepository() = default;

// className() is virtual, so the message can name the concrete store that lacks the operation. The
// function never returns, which is why the primitives below need no return statement.
void MessageRepository::subclassResponsibility(const char* operation) const {
  tq::TQException::raise(tq::kInternalInconsistencyException, "-[%s %s]: subclass responsibility", className(),
                         operation);
}

size_t MessageRepository::numberOfMessages() { subclassResponsibility("numberOfMessages"); }
std::shared_ptr<Message> MessageRepository::messageAtIndex(size_t) { subclassResponsibility("messageAtIndex:"); }
std::shared_ptr<Header> MessageRepository::headerAtIndex(size_t) { subclassResponsibility("headerAtIndex:"); }
bool MessageRepository::deleteMessageAtIndex(size_t) { subclassResponsibility("deleteMessageAtIndex:"); }
bool MessageRepository::markMessageDeletedAtIndex(bool, size_t) {
  subclassResponsibility("markMessageDeleted:atIndex:");
}
void MessageRepository::appendMessage(const std::shared_ptr<Message>&) { subclassResponsibility("appendMessage:"); }
bool MessageRepository::update() { subclassResponsibility("update"); }
std::string MessageRepository::title() { subclassResponsibility("title"); }
bool MessageRepository::shouldDeleteAfterRetrieve() { subclassResponsibility("shouldDeleteAfterRetrieve"); }

size_t MessageRepository::unreadCount() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // Read once before the loop, so one setting governs the whole count. With three unread messages,
  // one of them marked deleted, the answer is 2, or 3 when the default is true.
  bool countDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  size_t unread = 0;
  size_t count = numberOfMessages();
  for (size_t i = 0; i < count; ++i) {
    auto header = headerAtIndex(i);
    if (header->isRead()) continue;
    if (!countDeleted && header->isDeleted()) continue;
    ++unread;
  }
  return unread;
}

size_t MessageRepository::indexOfHeader(const std::shared_ptr<Header>& header) { return header->index(); }

// Compares addresses, not contents: an equal header in another object is not found. The index the
// header carries is tried first and the full scan runs only when that is stale. If two earlier
// messages went away, a header still carrying 7 is found by the scan at 5.
std::optional<size_t> MessageRepository::currentIndexOfHeader(const Header& header) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  size_t count = numberOfMessages();
  size_t guess = header.index();
  // The range check must come first, because a stale index may lie past the end of a store that
  // has shrunk.
  if (guess < count && headerAtIndex(guess).get() == &header) return guess;
  for (size_t i = 0; i < count; ++i)
    if (headerAtIndex(i).get() == &header) return i;
  return std::nullopt;
}

HeaderList MessageRepository::headers() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  HeaderList list;
  size_t count = numberOfMessages();
  list.reserve(count);
  // The lock taken above is held through the loop, so the count stays valid for each index.
  for (size_t i = 0; i < count; ++i) list.push_back(headerAtIndex(i));
  return list;
}

MessageList MessageRepository::messages() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  MessageList list;
  size_t count = numberOfMessages();
  list.reserve(count);
  for (size_t i = 0; i < count; ++i) list.push_back(messageAtIndex(i));
  return list;
}

void MessageRepository::appendMessages(const MessageList& messages) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // Appends in list order, one at a time; if one raises, those before it stay appended.
  for (const auto& m : messages) appendMessage(m);
}

bool MessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  size_t removed = 0;
  for (size_t index : indices) {
    // Each deletion moves later messages down by one, hence the subtraction: indices 2, 5, 6 are
    // deleted at 2, 4, 4. This holds only for ascending indices without duplicates.
    if (!deleteMessageAtIndex(index - removed)) {
      // Reports the index in the numbering the caller used, not the shifted position that was
      // tried.
      if (failureIndex) *failureIndex = index;
      return false;
    }
    ++removed;
  }
  return true;
}

bool MessageRepository::deleteAllMessagesWithFailureIndex(size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  IndexList all(numberOfMessages());
  // With the shift applied by the bulk deletion, this ascending list makes each step delete
  // position 0.
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return deleteMessagesAtIndicesFailureIndex(all, failureIndex);
}

bool MessageRepository::markMessagesDeletedAtIndicesFailureIndex(bool flag, const IndexList& indices,
                                                                 size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // Marking removes nothing, so the indices are used as given, without a shift, and need no
  // particular order.
  for (size_t index : indices) {
    if (!markMessageDeletedAtIndex(flag, index)) {
      if (failureIndex) *failureIndex = index;
      return false;
    }
  }
  return true;
}

bool MessageRepository::compactWithFailureIndex(size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  IndexList deleted;
  size_t count = numberOfMessages();
  // All flags are read before anything is deleted, while the numbering is still intact, and the
  // list comes out ascending as the bulk deletion requires. Marked messages 1 and 3 are deleted at
  // 1 and then 2.
  for (size_t i = 0; i < count; ++i)
    if (headerAtIndex(i)->isDeleted()) deleted.push_back(i);
  if (deleted.empty()) return true;
  return deleteMessagesAtIndicesFailureIndex(deleted, failureIndex);
}

bool MessageRepository::transferMessagesAtIndicesFromRepository(const IndexList& indices, MessageRepository& source) {
  // Takes both locks together with deadlock avoidance, so two threads transferring in opposite
  // directions between the same stores cannot block each other for good.
  std::scoped_lock guard(_lock, source._lock);
  MessageList moving;
  moving.reserve(indices.size());
  for (size_t index : indices) moving.push_back(source.messageAtIndex(index));
  // Observers must read the two repositories as std::weak_ptr<MessageRepository>, which keeps
  // neither alive; the message list does share ownership of the messages.
  tq::UserInfo info{{kDestinationRepositoryKey, weak_from_this()},
                    {kSourceRepositoryKey, source.weak_from_this()},
                    {kTransferIndicesKey, indices},
                    {kTransferMessagesKey, moving}};
  // Passes a copy of info, as the second posting needs it too. Off the main thread this only
  // queues the posting, so observers may see it after the append has begun.
  postNotificationToMainThread(kMessagesWillTransferNotification, &source, info);
  // Appending comes before marking, so when an append raises nothing in the source has been marked
  // deleted.
  appendMessages(moving);
  // On failure the appended copies stay in the receiver, and the did-transfer notification is not
  // posted.
  if (!source.markMessagesDeletedAtIndices(true, indices)) return false;
  postNotificationToMainThread(kMessagesDidTransferNotification, &source, std::move(info));
  return true;
}

MessageList MessageRepository::messagesWithRetrievedIndices(IndexList* indices) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // The lock is already held here and taken again inside, so the list and the indices describe the
  // same state.
  MessageList all = messages();
  if (indices) {
    indices->resize(all.size());
    for (size_t i = 0; i < all.size(); ++i) (*indices)[i] = i;
  }
  return all;
}

bool MessageRepository::textContains(std::string_view text, std::string_view needle, unsigned options) {
  // An empty needle matches any text, even an empty one, with or without the case option.
  if (needle.empty()) return true;
  if (!(options & kCaseInsensitiveSearch)) return text.find(needle) != std::string_view::npos;
  // The cast is needed because std::tolower is undefined for negative values other than EOF, which
  // bytes above 127 become where char is signed.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

// Entries already present win, so a message that carries another store's entries keeps pointing
// there. shared_from_this requires that the repository is owned by a std::shared_ptr.
void MessageRepository::noteSource(Message& message, size_t index) {
  auto& info = message.userInfo();
  if (!info.count(kMessageKeyForMessageRepository)) setMessageRepository(message, shared_from_this());
  if (!info.count(kMessageKeyForMessageRepositoryIndex)) setIndexInMessageRepository(message, index);
}

MessageList MessageRepository::findMessagesContainingStringInHeaderOptionsFullHeader(std::string_view text,
                                                                                     unsigned options,
                                                                                     bool fullHeader) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  MessageList found;
  size_t count = numberOfMessages();
  for (size_t i = 0; i < count; ++i) {
    auto header = headerAtIndex(i);
    bool match = false;
    if (fullHeader) {
      // Lines are tested one by one, so a text that spans two entries of lines() is not found.
      for (const auto& line : header->lines())
        if (textContains(line, text, options)) {
          match = true;
          break;
        }
    } else {
      auto subject = header->subject();
      auto from = header->from();
      // A missing subject or From value never matches, not even for an empty text.
      match = (subject && textContains(*subject, text, options)) || (from && textContains(*from, text, options));
    }
    if (!match) continue;
    // The message itself is asked for only after its header has matched.
    auto message = messageAtIndex(i);
    noteSource(*message, i);
    found.push_back(std::move(message));
  }
  return found;
}

MessageList MessageRepository::findMessagesContainingStringInBodyOptions(std::string_view text, unsigned options) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  MessageList found;
  size_t count = numberOfMessages();
  for (size_t i = 0; i < count; ++i) {
    auto message = transientMessageAtIndex(i);
    auto body = message->body() ? message->body()->stringValue() : std::nullopt;
    // A message without a body, or whose body has no string value, is passed over even when the
    // text is empty.
    if (!body || !textContains(*body, text, options)) continue;
    noteSource(*message, i);
    found.push_back(std::move(message));
  }
  return found;
}

MessageList MessageRepository::findMessagesContainingStringOptions(std::string_view text, unsigned options) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  MessageList found = findMessagesContainingStringInHeaderOptionsFullHeader(text, options, true);
  for (auto& m : findMessagesContainingStringInBodyOptions(text, options)) {
    // Compares headers rather than messages, since a store may override transientMessageAtIndex to
    // make a separate message object for the body search. Header hits come first and body-only
    // hits follow: header hits 4 and 9 with body hits 2 and 4 give 4, 9, 2.
    bool already = std::any_of(found.begin(), found.end(),
                               [&](const std::shared_ptr<Message>& f) { return f->header() == m->header(); });
    if (!already) found.push_back(std::move(m));
  }
  return found;
}

bool MessageRepository::headerMatches(const Header& header, const MessageQuery& query) {
  auto field = [&](const char* key) {
    auto value = header.decodedStringForKey(key);
    return value && query.matches(*value);
  };
  switch (query.field()) {
    case MessageQuery::Field::From:
      return field("From:");
    case MessageQuery::Field::Subject:
      return field("Subject:");
    case MessageQuery::Field::To:
      // To and Cc are tried separately, so no match can run from one into the other.
      return field("To:") || field("Cc:");
    case MessageQuery::Field::Body:
      return false;
    case MessageQuery::Field::Any:
      // Stored lines are tried first; the decoded fields after them catch words that an encoded
      // line hides.
      for (const auto& line : header.lines())
        if (query.matches(line)) return true;
      return field("From:") || field("To:") || field("Cc:") || field("Subject:");
  }
  return false;
}

IndexList MessageRepository::indicesOfMessagesMatching(const MessageQuery& query, const SearchProgress& progress,
                                                       bool* cancelled) {
  if (cancelled) *cancelled = false;
  IndexList found;
  // The loop has no fixed bound: the count is read again under the lock for each message, because
  // the store may grow or shrink while the lock is free.
  for (size_t i = 0;; ++i) {
    size_t count;
    {
      std::lock_guard<std::recursive_mutex> guard(_lock);
      count = numberOfMessages();
      if (i >= count) break;
      bool match = query.searchesHeaderFields() && headerMatches(*headerAtIndex(i), query);
      // The body is read only when the header has not already decided the match.
      if (!match && query.searchesBody()) {
        auto message = transientMessageAtIndex(i);
        auto body = message->body() ? message->body()->stringValue() : std::nullopt;
        match = body && query.matches(*body);
      }
      if (match) found.push_back(i);
    }
    // Runs after this pass has released the lock. It reports every 64 messages and at the last
    // one: for 130 messages at 64, 128 and 130. An empty store reports nothing, and a false answer
    // at the last report still sets *cancelled.
    if (progress && (i % 64 == 63 || i + 1 == count) && !progress(i + 1, count)) {
      if (cancelled) *cancelled = true;
      break;
    }
  }
  return found;
}

MessageList MessageRepository::findMessagesMatching(const MessageQuery& query, const SearchProgress& progress,
                                                    bool* cancelled) {
  // Runs before the lock is taken here, so this method does not hold the store for the length of
  // the search. A cancelled search still yields the messages found so far.
  IndexList indices = indicesOfMessagesMatching(query, progress, cancelled);
  std::lock_guard<std::recursive_mutex> guard(_lock);
  MessageList found;
  found.reserve(indices.size());
  size_t count = numberOfMessages();
  for (size_t i : indices) {
    // The store may have shrunk since the search; as the indices ascend, the first one past the
    // end finishes the loop.
    if (i >= count) break;
    auto message = messageAtIndex(i);
    noteSource(*message, i);
    found.push_back(std::move(message));
  }
  return found;
}

void MessageRepository::postNotificationToMainThread(const std::string& name, const void* sender,
                                                     tq::UserInfo userInfo) {
  // userInfo is moved along, so a posting that runs later has its own data; sender is a plain
  // pointer and keeps nothing alive.
  tq::TQMainThreadNotifications::postNotificationNameObjectUserInfoToMainThread(name, sender, std::move(userInfo),
                                                                               true);
}

}  // namespace mirabox
