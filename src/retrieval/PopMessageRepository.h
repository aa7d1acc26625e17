// A POP3 account browsed like a mailbox: the headers are listed from the
// server (TOP n 0 for every message, pipelined where the server offers
// PIPELINING, after STAT, LIST and UIDL) and bodies are read on demand
// (RETR, through LazyRemoteBody). Both are kept in the account's lasting
// cache (RemoteMessageCache) by UIDL, so a reopen asks only for the headers
// of messages it has not seen and a body is never downloaded twice; a
// message the server names by no UIDL is not kept. Each listing and each
// body is one short session of its own (the account's maildrop is locked
// while a session lasts), with its own translator and connection: the
// fetcher's session is never shared. Nothing is marked or deleted at the
// server from here. Every use runs under the repository's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/MessageRepository.h"

namespace mirabox {

class HostObject;
class PopTranslator;
class RemoteMessageCache;

class PopMessageRepository : public MessageRepository {
 public:
  // The account's cache is RemoteMessageCache::directoryForFolder of its
  // "INBOX" unless one is given.
  static std::shared_ptr<PopMessageRepository> repositoryForHost(std::shared_ptr<HostObject> host,
                                                                 std::string cacheDirectory = {});
  ~PopMessageRepository() override;

  const std::shared_ptr<HostObject>& host() const { return _host; }
  const std::string& cacheDirectory() const { return _cacheDirectory; }
  const std::string& error() const { return _error; }
  // Lists the account now (the first query would); false with error() set.
  bool load();

  // "user@host".
  std::string title() override;
  size_t numberOfMessages() override;
  HeaderList headers() override;
  std::shared_ptr<Header> headerAtIndex(size_t index) override;
  std::shared_ptr<Message> messageAtIndex(size_t index) override;
  bool markMessageDeletedAtIndex(bool, size_t) override { return false; }
  bool deleteMessageAtIndex(size_t) override { return false; }
  void appendMessage(const std::shared_ptr<Message>& message) override;
  // Lists the account again.
  bool update() override;
  bool shouldDeleteAfterRetrieve() override { return false; }

  // The UIDL of a listed message; empty when the server names none.
  std::string identityAtIndex(size_t index);
  // The whole message: from the cache, else read and kept.
  std::optional<std::string> messageBytesForIdentity(const std::string& identity);
  bool isMessageCached(const std::string& identity);
  size_t headersDownloaded() const { return _headersDownloaded; }
  size_t bodiesDownloaded() const { return _bodiesDownloaded; }

 protected:
  const char* className() const override { return "PopMessageRepository"; }
  std::shared_ptr<Message> transientMessageAtIndex(size_t index) override { return messageAtIndex(index); }

 private:
  PopMessageRepository(std::shared_ptr<HostObject> host, std::string cacheDirectory);
  bool ensureLoaded();
  bool loadLocked();

  std::shared_ptr<HostObject> _host;
  std::string _cacheDirectory;
  std::shared_ptr<PopTranslator> _translator;
  std::unique_ptr<RemoteMessageCache> _cache;
  bool _loaded = false;
  std::vector<std::shared_ptr<Header>> _headers;
  std::vector<std::string> _identities;
  std::vector<std::shared_ptr<Message>> _messages;  // handed out, by index
  std::string _error;
  size_t _headersDownloaded = 0;
  size_t _bodiesDownloaded = 0;
};

}  // namespace mirabox
