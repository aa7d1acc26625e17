// One server account as a mail source: a fetch lets the account's protocol
// translator copy the new messages into "all_messages" in the account's
// private cache directory (in the private temporary directory, mode 0700),
// reads them from there, and afterwards deletes at the server exactly the
// messages that were fetched. The cache lives as long as the repository.
// Listing the server's headers and reading single bodies on demand belong
// to the remote mailboxes of the desktop program and are not offered here.
#pragma once

#include <memory>
#include <string>

#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
#include "store/MessageRepository.h"

namespace mirabox {

class BerkleyMessageRepository;

class RemoteHostMessageRepository : public MessageRepository {
 public:
  explicit RemoteHostMessageRepository(std::shared_ptr<HostObject> host);  // initWithRemoteHost:
  RemoteHostMessageRepository(std::shared_ptr<HostObject> host, std::string cachingPath);
  ~RemoteHostMessageRepository() override;

  const std::shared_ptr<HostObject>& host() const { return _hostObject; }
  const std::shared_ptr<ProtocolTranslator>& protocolTranslator() const { return _protocolTranslator; }
  const std::string& cachingPath() const { return _cachePath; }
  // "%08u"-free default: "<temporary directory>/<user>_<host>_<protocol>".
  static std::string defaultCachingPathForHost(const HostObject& host);

  std::string title() override { return _title; }
  bool shouldDeleteAfterRetrieve() override;
  size_t numberOfMessages() override;
  std::shared_ptr<Message> messageAtIndex(size_t index) override;
  std::shared_ptr<Header> headerAtIndex(size_t index) override;
  bool deleteMessageAtIndex(size_t index) override;
  bool markMessageDeletedAtIndex(bool flag, size_t index) override;
  void appendMessage(const std::shared_ptr<Message>& message) override;
  bool update() override;

  // The fetch: the messages the translator wrote, with their indices
  // (server number - 1). Raises with the translator's error when the
  // account could not be read, so the fetcher reports it.
  MessageList messagesWithRetrievedIndices(IndexList* indices) override;
  // Deletes at the server the messages of the last fetch with these indices.
  bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) override;

  const char* className() const override { return "RemoteHostMessageRepository"; }

 private:
  void emptyCache();

  std::shared_ptr<HostObject> _hostObject;
  std::shared_ptr<ProtocolTranslator> _protocolTranslator;
  std::shared_ptr<BerkleyMessageRepository> _fetched;
  std::string _cachePath;
  std::string _title;
};

}  // namespace mirabox
