// One server account as a mail source: a fetch lets the account's protocol
// translator copy the new messages, part by part, into "all_messages" in the
// account's private cache directory (in the private temporary directory,
// mode 0700), reads each part from there, and afterwards deletes at the
// server exactly the messages that were fetched. The cache lives as long as
// the repository.
//
// New means not in the account's seen-message record: a message stored by
// an earlier fetch is never retrieved again (also with "retrieve all", which
// only adds the messages the server marks read). The record journals each
// part before the fetcher appends it to the destination and records it once
// the append is on disk (willStore... / didStore...), so a fetch that was
// killed is finished by the next one (recoverInterruptedStore); it forgets
// the messages the server no longer lists. With delete-after-receipt the
// indices handed out also name the recorded messages still on the server:
// they are safely stored, so they are deleted rather than fetched again.
// The record is read afresh for each fetch, which holds its lock file
// ("RECORD.lock"), so two processes never fetch the account at once.
// Listing the server's headers and reading single bodies on demand belong
// to the remote mailboxes of the desktop program and are not offered here.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
#include "retrieval/SeenMessageRecord.h"
#include "store/MessageRepository.h"

namespace tq {
class TQLockFile;
}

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

  // The fetch, one part per call: the messages the translator wrote, with
  // their indices (server number - 1). Raises with the translator's error
  // when the account could not be read, so the fetcher reports it.
  MessageList messagesWithRetrievedIndices(IndexList* indices) override;
  bool hasMoreMessagesToRetrieve() override;
  void willStoreRetrievedMessages(const IndexList& indices, const std::string& destinationPath, uint64_t sizeBefore,
                                  uint64_t start, uint64_t length) override;
  void didStoreRetrievedMessages(const IndexList& indices) override;
  void recoverInterruptedStore(MessageRepository& destination) override;
  void endRetrieval() override;

  // The account's seen-message record (SeenMessageRecord::pathForHost
  // unless set otherwise).
  const std::string& seenMessageRecordPath() const { return _recordPath; }
  void setSeenMessageRecordPath(std::string path);
  // Deletes at the server the messages of the last fetch with these indices.
  bool deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) override;

  const char* className() const override { return "RemoteHostMessageRepository"; }

 private:
  void emptyCache();
  // The record, read on first use; raises when it cannot be read.
  SeenMessageRecord& record();
  std::vector<std::string> identitiesOfIndices(const IndexList& indices) const;

  std::shared_ptr<HostObject> _hostObject;
  std::shared_ptr<ProtocolTranslator> _protocolTranslator;
  std::shared_ptr<BerkleyMessageRepository> _fetched;
  std::string _cachePath;
  std::string _title;
  std::string _recordPath;
  std::unique_ptr<SeenMessageRecord> _record;
  std::unique_ptr<tq::TQLockFile> _recordLock;  // held from recoverInterruptedStore to endRetrieval
  // The fetch under way: the identities of the messages handed out (by
  // index), and how many of the translator's recorded messages were.
  bool _fetchOpen = false;
  std::map<size_t, std::string> _identities;
  size_t _recordedHandedOut = 0;
};

}  // namespace mirabox
