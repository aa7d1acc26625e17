// One folder of an IMAP4 account as a message store that windows and the
// command line browse like a local mailbox. It keeps one logged-in session
// of its own (its own translator and connection) with the folder selected,
// and reopens it when the server dropped it; every use of that session runs
// under the repository's lock, so no two threads ever speak on it at once.
// The fetcher's session for the same account is a different connection.
//
// The header list comes in one UID FETCH 1:* of UID, FLAGS, RFC822.SIZE,
// INTERNALDATE and the header fields the list shows; bodies are fetched on
// demand (BODY.PEEK[], so reading does not mark read by itself) through
// LazyRemoteBody. Both are kept in the folder's lasting cache
// (RemoteMessageCache) by UIDVALIDITY and UID: a reopen asks the server
// only for the UIDs and flags, and for the headers of messages it has not
// seen; a body is never downloaded twice. A new UIDVALIDITY drops what was
// kept.
//
// Marking read or deleted (RemoteHeader) stores \Seen or \Deleted at the
// server; deleting expunges exactly the messages named (UID EXPUNGE);
// appending uses APPEND; a transfer between folders of one account is UID
// MOVE where offered. Operational failures come back as false (or an
// exception where the repository contract raises) with error() saying why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "retrieval/RemoteMessageSource.h"
#include "store/MessageRepository.h"

namespace mirabox {

class HostObject;
class Imap4Session;
struct ImapSelection;
class Imap4Translator;
class RemoteHeader;
class RemoteMessageCache;

class Imap4MessageRepository : public MessageRepository, public RemoteMessageSource {
 public:
  // The folder's cache is RemoteMessageCache::directoryForFolder unless
  // one is given.
  static std::shared_ptr<Imap4MessageRepository> repositoryForFolder(std::shared_ptr<HostObject> host,
                                                                     std::string folder,
                                                                     std::string cacheDirectory = {});
  ~Imap4MessageRepository() override;

  const std::shared_ptr<HostObject>& host() const { return _host; }
  const std::string& folder() const { return _folder; }
  const std::string& cacheDirectory() const { return _cacheDirectory; }
  Imap4Translator& translator() { return *_translator; }
  const std::string& error() const { return _error; }
  // Lists the folder now (the first query would); false with error() set
  // when the server could not be read.
  bool load();

  // "user@host - folder".
  std::string title() override;
  size_t numberOfMessages() override;
  HeaderList headers() override;
  std::shared_ptr<Message> messageAtIndex(size_t index) override;
  std::shared_ptr<Header> headerAtIndex(size_t index) override;
  bool markMessageDeletedAtIndex(bool flag, size_t index) override;
  bool deleteMessageAtIndex(size_t index) override;
  bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) override;
  void appendMessage(const std::shared_ptr<Message>& message) override;
  void appendMessages(const MessageList& messages) override;
  bool transferMessagesAtIndicesFromRepository(const IndexList& indices, MessageRepository& source) override;
  // Lists the folder again.
  bool update() override;
  bool shouldDeleteAfterRetrieve() override { return false; }

  uint32_t uidAtIndex(size_t index);
  const std::string& uidValidity() const { return _uidValidity; }
  // The whole message as the server sent it: from the cache, else fetched
  // and kept. Nothing when it cannot be read (error() says why).
  std::optional<std::string> messageBytesForUID(uint32_t uid) override;
  bool isMessageCached(uint32_t uid) override;
  // Sets or clears a flag at the server (RemoteHeader calls it).
  bool storeFlag(uint32_t uid, const std::string& flag, bool on) override;
  // Messages and header lists this object has downloaded so far.
  size_t bodiesDownloaded() const { return _bodiesDownloaded; }
  size_t headersDownloaded() const { return _headersDownloaded; }
  // Folder operations of the account over this repository's session
  // (CREATE, DELETE, RENAME); false with error() set when refused.
  bool createFolder(const std::string& name);
  bool deleteFolder(const std::string& name);
  bool renameFolder(const std::string& from, const std::string& to);
  // Ends the session (the destructor does too).
  void closeSession();

  // The header fields the list fetches.
  static const char* listedHeaderFields();

 protected:
  const char* className() const override { return "Imap4MessageRepository"; }
  std::shared_ptr<Message> transientMessageAtIndex(size_t index) override { return messageAtIndex(index); }

 private:
  Imap4MessageRepository(std::shared_ptr<HostObject> host, std::string folder, std::string cacheDirectory);
  // The logged-in session with the folder selected, reopened when needed;
  // null with error() set. Called under the lock.
  Imap4Session* session();
  // The same for a fresh SELECT, which asks (with QRESYNC) for what changed
  // since the visit known answers (UIDVALIDITY, HIGHESTMODSEQ; asked once
  // logged in, before the SELECT); *selected says what the server told.
  using KnownVisit = std::function<std::pair<uint32_t, uint64_t>()>;
  Imap4Session* session(ImapSelection* selected, const KnownVisit& known);
  bool ensureLoaded();
  bool loadLocked();
  bool fail(const std::string& text);
  void setHeaders(std::vector<std::shared_ptr<RemoteHeader>> headers);

  std::shared_ptr<HostObject> _host;
  std::string _folder;
  std::string _cacheDirectory;
  std::shared_ptr<Imap4Translator> _translator;
  std::unique_ptr<RemoteMessageCache> _cache;
  bool _selected = false;
  bool _loaded = false;
  std::string _uidValidity;
  std::vector<std::shared_ptr<RemoteHeader>> _headers;
  std::vector<std::shared_ptr<Message>> _messages;  // handed out, by index
  std::string _error;
  size_t _bodiesDownloaded = 0;
  size_t _headersDownloaded = 0;
};

}  // namespace mirabox
