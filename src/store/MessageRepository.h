// The abstract store of an ordered list of messages (a mailbox file, a
// spool, a server, a set gathered by a search): the operations every store
// provides, the generic operations built on them (bulk delete and mark,
// compaction, transfer, unread count, search), the transaction lock a
// fetch holds while it drains a source, and the notifications windows
// follow. Repositories are shared through std::shared_ptr; messages and
// headers answered are shared with the repository, which keeps them.
//
// Every operation holds the repository's recursive lock for its duration,
// so a thread inside a transaction may call any of them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Notification.h"
#include "message/Message.h"

namespace mirabox {

inline constexpr const char* kMessageRepositoryUpdatedNotification = "TQMessageRepositoryUpdated";
inline constexpr const char* kMessageCountUpdatedNotification = "TQMessageCountUpdated";
inline constexpr const char* kMessagesWillTransferNotification = "TQMessagesWillTransfer";
inline constexpr const char* kMessagesDidTransferNotification = "TQMessagesDidTransfer";
inline constexpr const char* kMessageWillAppendNotification = "TQMessageWillAppend";
inline constexpr const char* kCreatingTableOfContentsNotification = "TQCreatingTableOfContents";

inline constexpr const char* kDestinationRepositoryKey = "TQDestinationRepository";
inline constexpr const char* kSourceRepositoryKey = "TQSourceRepository";
inline constexpr const char* kTransferIndicesKey = "TQTransferIndices";
inline constexpr const char* kTransferMessagesKey = "TQTransferMessages";
inline constexpr const char* kMessageKeyForMessageRepository = "TQMessageKeyForMessageRepository";
inline constexpr const char* kMessageKeyForMessageRepositoryIndex = "TQMessageKeyForMessageRepositoryIndex";

class MessageRepository;
class MessageQuery;

using IndexList = std::vector<size_t>;
using MessageList = std::vector<std::shared_ptr<Message>>;
using HeaderList = std::vector<std::shared_ptr<Header>>;

// Told how far a search has come (done of total, in units the store
// chooses); answers false to stop the search. Called on the searching thread.
using SearchProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Comparison options of the searches.
enum SearchOptions : unsigned { kCaseInsensitiveSearch = 1, kLiteralSearch = 2 };

// The message's source entries. The repository is held without ownership
// (a weak reference): it answers nothing once the repository is gone.
std::shared_ptr<MessageRepository> messageRepository(Message& message);
void setMessageRepository(Message& message, const std::shared_ptr<MessageRepository>& repository);
// Nothing when the entry is absent.
std::optional<size_t> indexInMessageRepository(Message& message);
void setIndexInMessageRepository(Message& message, size_t index);

class MessageRepository : public std::enable_shared_from_this<MessageRepository> {
 public:
  MessageRepository();
  virtual ~MessageRepository();
  MessageRepository(const MessageRepository&) = delete;
  MessageRepository& operator=(const MessageRepository&) = delete;

  // What every store provides; each raises NSInternalInconsistencyException
  // "-[%@ %@]: subclass responsibility" here.
  virtual size_t numberOfMessages();
  virtual std::shared_ptr<Message> messageAtIndex(size_t index);
  virtual std::shared_ptr<Header> headerAtIndex(size_t index);
  virtual bool deleteMessageAtIndex(size_t index);
  virtual bool markMessageDeletedAtIndex(bool flag, size_t index);
  virtual void appendMessage(const std::shared_ptr<Message>& message);
  virtual bool update();
  virtual std::string title();
  virtual bool shouldDeleteAfterRetrieve();

  // Generic operations.
  // Headers not read; those marked deleted count only when the
  // "DisplayDeletedMessages" default is true.
  virtual size_t unreadCount();
  virtual size_t indexOfHeader(const std::shared_ptr<Header>& header);
  // The index the very header object has now, or nothing: how a message
  // found earlier is found again after the store renumbered its messages.
  virtual std::optional<size_t> currentIndexOfHeader(const Header& header);
  virtual HeaderList headers();
  virtual MessageList messages();
  virtual void appendMessages(const MessageList& messages);
  bool deleteMessagesAtIndices(const IndexList& indices) { return deleteMessagesAtIndicesFailureIndex(indices, nullptr); }
  // Indices ascending; the n-th deletion takes the given index minus n.
  // Stops at the first failure, reporting that index; done steps stay done.
  virtual bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex);
  bool deleteAllMessages() { return deleteAllMessagesWithFailureIndex(nullptr); }
  virtual bool deleteAllMessagesWithFailureIndex(size_t* failureIndex);
  bool markMessagesDeletedAtIndices(bool flag, const IndexList& indices) {
    return markMessagesDeletedAtIndicesFailureIndex(flag, indices, nullptr);
  }
  virtual bool markMessagesDeletedAtIndicesFailureIndex(bool flag, const IndexList& indices, size_t* failureIndex);
  bool compact() { return compactWithFailureIndex(nullptr); }
  // Deletes every message marked deleted.
  virtual bool compactWithFailureIndex(size_t* failureIndex);
  // The receiver is the destination: copies the messages, then marks them
  // deleted in the source (they stay there until it is compacted).
  virtual bool transferMessagesAtIndicesFromRepository(const IndexList& indices, MessageRepository& source);
  // What a fetch takes from this store: all messages, indices 0 to n - 1.
  virtual MessageList messagesWithRetrievedIndices(IndexList* indices);
  // A source that hands out a long fetch in parts answers true while
  // another part follows; the fetcher stores each part before it asks for
  // the next (messagesWithRetrievedIndices again). The base has one part.
  virtual bool hasMoreMessagesToRetrieve() { return false; }
  // The part handed out with these indices is about to be appended to the
  // file at destinationPath (sizeBefore its size, the bytes from start,
  // length of them), and then it is on disk: a source that remembers what
  // it handed out journals and records it here (raising when it cannot,
  // which stops the fetch before anything is deleted at the source).
  virtual void willStoreRetrievedMessages(const IndexList& indices, const std::string& destinationPath,
                                          uint64_t sizeBefore, uint64_t start, uint64_t length) {}
  virtual void didStoreRetrievedMessages(const IndexList& indices) {}
  // Before a fetch: finish what an interrupted fetch from this source left
  // in the destination. After it (and its deletions): let go of what the
  // fetch held open.
  virtual void recoverInterruptedStore(MessageRepository& destination) {}
  virtual void endRetrieval() {}

  void beginTransaction() { _lock.lock(); }
  void endTransaction() { _lock.unlock(); }
  std::recursive_mutex& lock() { return _lock; }

  // Searches. The header search matches the subject or the From value, or
  // with fullHeader any header line; the body search reads each body once
  // and keeps none it did not find. Matches get their source entries.
  MessageList findMessagesContainingStringInHeaderOptions(std::string_view text, unsigned options) {
    return findMessagesContainingStringInHeaderOptionsFullHeader(text, options, false);
  }
  virtual MessageList findMessagesContainingStringInHeaderOptionsFullHeader(std::string_view text, unsigned options,
                                                                            bool fullHeader);
  virtual MessageList findMessagesContainingStringInBodyOptions(std::string_view text, unsigned options);
  virtual MessageList findMessagesContainingStringOptions(std::string_view text, unsigned options);

  // The indices (ascending) of the messages the query matches. The store's
  // lock is taken a message (or a batch of messages) at a time, so windows
  // and the fetcher reach the store while a long search runs. When progress
  // answers false the search stops: *cancelled is set and what was found so
  // far is answered. Raises what reading the store raises.
  virtual IndexList indicesOfMessagesMatching(const MessageQuery& query, const SearchProgress& progress = nullptr,
                                              bool* cancelled = nullptr);
  // The same as messages, each with its source entries.
  MessageList findMessagesMatching(const MessageQuery& query, const SearchProgress& progress = nullptr,
                                   bool* cancelled = nullptr);
  // Whether the header (decoded fields, or with Any every stored line) matches.
  static bool headerMatches(const Header& header, const MessageQuery& query);

  // Whether text contains needle under the options.
  static bool textContains(std::string_view text, std::string_view needle, unsigned options);

  // Posts in the calling thread when it is the main thread, otherwise
  // queues the posting on the default work queue and returns at once.
  static void postNotificationToMainThread(const std::string& name, const void* sender, tq::UserInfo userInfo = {});

 protected:
  [[noreturn]] void subclassResponsibility(const char* operation) const;
  // For the body search: the cached message, or one made for this use only
  // and not kept. The default answers messageAtIndex.
  virtual std::shared_ptr<Message> transientMessageAtIndex(size_t index) { return messageAtIndex(index); }
  // The class name used in messages and logs.
  virtual const char* className() const { return "MessageRepository"; }
  // Sets both source entries of a found message where they are absent.
  void noteSource(Message& message, size_t index);

  std::recursive_mutex _lock;
};

}  // namespace mirabox
