/*
 * Fetches the mail of a host account part by part into a spool file in a private cache directory
 * and hands the messages out from there. A retrieval begins with recoverInterruptedStore, which
 * takes the record's lock, and then repeats messagesWithRetrievedIndices,
 * willStoreRetrievedMessages and didStoreRetrievedMessages for each part until endRetrieval saves
 * the record and gives the lock back. The record of seen identities joins these steps: it is
 * handed to the translator when a fetch begins and notes each part as it is stored. Each new part
 * replaces the spool of the one before.
 */
#include "retrieval/RemoteHostMessageRepository.h"

#include <sys/stat.h>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "store/BerkleyMessageRepository.h"

namespace mirabox {

namespace {
// A name from the host list made safe as one directory name.
std::string safeComponent(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c == '/' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
  // An empty name, "." or ".." would lead to the parent or the directory itself instead of a new
  // one below it.
  if (out.empty() || out == "." || out == "..") out = "_";
  return out;
}
}  // namespace

std::string RemoteHostMessageRepository::defaultCachingPathForHost(const HostObject& host) {
  return tq::standardizePath(tq::stringWithFormat(
      "%s/%s", tq::ProcessInfo::temporaryDirectory().c_str(),
      safeComponent(host.username() + "_" + host.host() + "_" + host.protocol()).c_str()));
}

RemoteHostMessageRepository::RemoteHostMessageRepository(std::shared_ptr<HostObject> host)
    : RemoteHostMessageRepository(host, defaultCachingPathForHost(*host)) {}

RemoteHostMessageRepository::RemoteHostMessageRepository(std::shared_ptr<HostObject> host, std::string cachingPath)
    : _hostObject(std::move(host)), _cachePath(tq::standardizePath(cachingPath)) {
  _protocolTranslator = ProtocolTranslator::translatorForHost(_hostObject);
  _recordPath = SeenMessageRecord::pathForHost(*_hostObject);
  // The cache is read back at once and the destination mailbox is fsynced:
  // the cache itself need not reach the disk.
  _protocolTranslator->setDestinationIsScratch(true);
  _title = _hostObject->username() + "@" + _hostObject->host();
  if (!tq::FileManager::createDirectoryWithPath(_cachePath))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create the cache directory %s",
                           _cachePath.c_str());
  // Fetched mail lies here as plain files, so only the owner may enter.
  chmod(_cachePath.c_str(), 0700);
  // Files left behind by an earlier run would otherwise be there when the first part is spooled.
  emptyCache();
}

RemoteHostMessageRepository::~RemoteHostMessageRepository() {
  if (_fetchOpen) _protocolTranslator->endFetch();
  if (_recordLock && _recordLock->hasLock()) _recordLock->unlock();
  // The repository reading the spool is let go before its file is removed.
  _fetched.reset();
  emptyCache();
}

void RemoteHostMessageRepository::emptyCache() {
  auto names = tq::FileManager::directoryContents(_cachePath);
  if (!names) return;
  for (const auto& n : *names) tq::FileManager::removeFile(tq::appendPathComponent(_cachePath, n));
}

bool RemoteHostMessageRepository::shouldDeleteAfterRetrieve() { return _hostObject->deleteAfterReceipt(); }

size_t RemoteHostMessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> g(lock());
  // Counts the messages of the part fetched last, not those on the server; 0 before a fetch and
  // after the cache was emptied.
  return _fetched ? _fetched->numberOfMessages() : 0;
}

std::shared_ptr<Message> RemoteHostMessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!_fetched) subclassResponsibility("messageAtIndex:");
  // The index counts within the current part, whereas the indices handed out by
  // messagesWithRetrievedIndices and taken for deleting count the server's messages.
  return _fetched->messageAtIndex(index);
}

std::shared_ptr<Header> RemoteHostMessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!_fetched) subclassResponsibility("headerAtIndex:");
  return _fetched->headerAtIndex(index);
}

bool RemoteHostMessageRepository::deleteMessageAtIndex(size_t index) {
  size_t failed = 0;
  // The index is a server index, as in the list form; which message failed is dropped, since there
  // is only one.
  return deleteMessagesAtIndicesFailureIndex({index}, &failed);
}

bool RemoteHostMessageRepository::markMessageDeletedAtIndex(bool, size_t) { return false; }

void RemoteHostMessageRepository::appendMessage(const std::shared_ptr<Message>&) {
  tq::TQException::raise(tq::kInternalInconsistencyException, "Writing not supported on repository %s", _title.c_str());
}

bool RemoteHostMessageRepository::update() { return false; }

void RemoteHostMessageRepository::setSeenMessageRecordPath(std::string path) {
  std::lock_guard<std::recursive_mutex> g(lock());
  _recordPath = std::move(path);
  // The loaded record belongs to the old path; the next use reads the new one.
  _record.reset();
}

SeenMessageRecord& RemoteHostMessageRepository::record() {
  if (!_record) {
    auto record = std::make_unique<SeenMessageRecord>(_recordPath);
    std::string why;
    if (!record->load(&why)) tq::TQException::raise(tq::kInternalInconsistencyException, "%s", why.c_str());
    // Kept only after it loaded, so a failed load leaves no half-read record behind and the next
    // call tries again.
    _record = std::move(record);
  }
  return *_record;
}

std::vector<std::string> RemoteHostMessageRepository::identitiesOfIndices(const IndexList& indices) const {
  std::vector<std::string> out;
  for (size_t i : indices) {
    auto it = _identities.find(i);
    // Indices without a known identity are left out, so the result can be shorter than the list
    // given. This is the case for messages handed out only to be deleted, which an earlier fetch
    // recorded.
    if (it != _identities.end() && !it->second.empty()) out.push_back(it->second);
  }
  return out;
}

void RemoteHostMessageRepository::recoverInterruptedStore(MessageRepository& destination) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // One fetch of the account at a time, also between processes: a second
  // one waits (a bounded time), so that no message is taken twice. The
  // record is read afresh, as another process may have fetched meanwhile.
  if (!_recordLock) _recordLock = std::make_unique<tq::TQLockFile>(_recordPath);
  // The lock stays held after this method returns, until endRetrieval or the destructor; a second
  // call in between finds it held and does not wait.
  if (!_recordLock->hasLock()) {
    // The lock is taken beside the record, whose directory may not exist on a first fetch.
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(_recordPath));
    if (!_recordLock->lock())
      tq::TQException::raise(tq::kInternalInconsistencyException,
                             "%s is being fetched by another process (pid %lld); try again when it is done",
                             _title.c_str(), static_cast<long long>(_recordLock->lockingProcess()));
  }
  _record.reset();
  SeenMessageRecord& seen = record();
  if (!seen.pending()) return;
  // Copied now, because the messages below still need the path after the pending part has been
  // resolved.
  std::string path = seen.pending()->destination;
  SeenMessageRecord::Resolution resolution;
  std::string why;
  if (!seen.resolvePending(&resolution, &why)) tq::TQException::raise(tq::kFileException, "%s", why.c_str());
  switch (resolution) {
    case SeenMessageRecord::Resolution::Completed:
      TQ_LOG_WARNING("RemoteHostMessageRepository", "%s: the fetch that was interrupted had stored its last part in %s",
                     _title.c_str(), path.c_str());
      break;
    case SeenMessageRecord::Resolution::CutBack:
      TQ_LOG_WARNING("RemoteHostMessageRepository",
                     "%s: the part an interrupted fetch was appending to %s was cut off; it is fetched again",
                     _title.c_str(), path.c_str());
      break;
    case SeenMessageRecord::Resolution::Unclear:
      TQ_LOG_WARNING("RemoteHostMessageRepository",
                     "%s: %s changed after an interrupted fetch; the messages of its last part are fetched again",
                     _title.c_str(), path.c_str());
      break;
    default:
      break;
  }
  // The destination reads its file again when it was cut back under it.
  if (resolution == SeenMessageRecord::Resolution::CutBack) destination.update();
}

MessageList RemoteHostMessageRepository::messagesWithRetrievedIndices(IndexList* indices) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // A caller that asked once and did not end the fetch starts a new one.
  if (_fetchOpen && !_protocolTranslator->hasMoreToFetch()) {
    _fetchOpen = false;
    _protocolTranslator->endFetch();
  }
  // Messages of the previous part were read from the spool, so the caller must have stored them
  // before asking for the next part.
  _fetched.reset();
  emptyCache();
  _protocolTranslator->setErrorText("");
  std::string spool = tq::appendPathComponent(_cachePath, "all_messages");
  _protocolTranslator->setSpoolFile(spool);
  _protocolTranslator->setDeleteMessages(_hostObject->deleteAfterReceipt());
  // Only the first call of a fetch begins it; later calls go straight to the next part and keep
  // the identities gathered so far, which storing still needs.
  if (!_fetchOpen) {
    SeenMessageRecord& seen = record();
    _identities.clear();
    _recordedHandedOut = 0;
    if (!_protocolTranslator->beginFetch(_hostObject, &seen)) {
      if (!_protocolTranslator->error().empty())
        tq::TQException::raise(tq::kInternalInconsistencyException, "%s", _protocolTranslator->error().c_str());
      // No error means there is nothing to fetch. The fetch is not marked open, so
      // hasMoreMessagesToRetrieve answers false.
      return {};
    }
    _fetchOpen = true;
    // What the server no longer lists is gone from it: forgotten (written
    // with the next change of the record, or when the fetch ends).
    if (auto listed = _protocolTranslator->listedIdentities()) seen.forgetAllBut(*listed);
  }
  std::vector<int> numbers;
  std::vector<std::string> names;
  int count = _protocolTranslator->fetchNextPart(&numbers, &names);
  MessageList messages;
  if (count > 0) {
    _fetched = BerkleyMessageRepository::repositoryWithPath(spool);
    _fetched->setBodiesKeepTheirLastEmptyLine(true);  // written message after message, as they came
    messages = _fetched->messages();
    // Messages and server numbers are matched by position alone. With a count that differs, an
    // identity could be tied to the wrong message and the wrong mail deleted, so this raises
    // before any index is handed out.
    if (messages.size() != numbers.size())
      tq::TQException::raise(tq::kInternalInconsistencyException,
                             "%s: %zu messages were fetched but %zu were read back; nothing is deleted", _title.c_str(),
                             numbers.size(), messages.size());
  } else if (!_protocolTranslator->error().empty()) {
    // Raised only when no message came; messages that did arrive are returned even if the
    // translator also reports an error.
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s", _protocolTranslator->error().c_str());
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    // Server numbers start at 1 and indices at 0: message 5 becomes index 4.
    size_t index = static_cast<size_t>(numbers[i] - 1);
    _identities[index] = names[i];
    if (indices) indices->push_back(index);
  }
  // Stored by an earlier fetch and still on the server: deleted with the
  // rest when the account deletes what it fetched.
  const auto& recorded = _protocolTranslator->recordedNumbers();
  // The translator's list can grow from part to part, and the counter remembers how far it was
  // handed out: with 3 entries after the first part and 5 after the second, the second call adds
  // just the last two. It advances even when nothing is handed out.
  for (; _recordedHandedOut < recorded.size(); ++_recordedHandedOut)
    if (indices && _hostObject->deleteAfterReceipt())
      indices->push_back(static_cast<size_t>(recorded[_recordedHandedOut] - 1));
  return messages;
}

bool RemoteHostMessageRepository::hasMoreMessagesToRetrieve() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return _fetchOpen && _protocolTranslator->hasMoreToFetch();
}

void RemoteHostMessageRepository::willStoreRetrievedMessages(const IndexList& indices,
                                                             const std::string& destinationPath, uint64_t sizeBefore,
                                                             uint64_t start, uint64_t length) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::string why;
  // Must come before the append: the destination, its size before and the range to be written are
  // what recoverInterruptedStore later has to resolve the part with, should the append be
  // interrupted.
  if (!record().beginPart({identitiesOfIndices(indices), destinationPath, sizeBefore, start, length}, &why))
    tq::TQException::raise(tq::kFileException, "%s", why.c_str());
}

void RemoteHostMessageRepository::didStoreRetrievedMessages(const IndexList& indices) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // Called after the append. Only now do the messages count as seen; an interruption before this
  // leaves the part pending.
  SeenMessageRecord& seen = record();
  std::string why;
  // Without an append (the filter kept nothing) the part is recorded at once.
  bool ok = seen.pending() ? seen.commitPart(&why) : seen.recordIdentities(identitiesOfIndices(indices), &why);
  if (!ok) tq::TQException::raise(tq::kFileException, "%s", why.c_str());
}

void RemoteHostMessageRepository::endRetrieval() {
  std::lock_guard<std::recursive_mutex> g(lock());
  // Remembered before the flag is cleared: without an open fetch the record is neither trimmed nor
  // saved here.
  bool wasOpen = _fetchOpen;
  _fetchOpen = false;
  _protocolTranslator->endFetch();
  _fetched.reset();
  emptyCache();
  if (wasOpen && _record) {
    // Identities read from the messages themselves are all known at the end.
    if (_protocolTranslator->namesMessagesWhenRetrieved())
      if (auto listed = _protocolTranslator->listedIdentities()) _record->forgetAllBut(*listed);
    std::string why;
    // The messages are already stored by now, so a record that cannot be saved is logged and not
    // raised.
    if (_record->isDirty() && !_record->save(&why))
      TQ_LOG_ERROR("RemoteHostMessageRepository", "%s: %s", _title.c_str(), why.c_str());
  }
  // Released after the save, so that a process waiting for the lock reads the finished record.
  if (_recordLock && _recordLock->hasLock()) _recordLock->unlock();
}

bool RemoteHostMessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::vector<int> numbers;
  std::vector<std::string> deleted;
  for (size_t i : indices) {
    numbers.push_back(static_cast<int>(i + 1));
    // Asked for before the deletion, while the numbers still stand for these messages.
    deleted.push_back(_protocolTranslator->identityForNumber(static_cast<int>(i + 1)));
  }
  std::optional<int> failed;
  _protocolTranslator->setErrorText("");
  // Deleting was asked for explicitly, so it is switched on whatever the account's setting is; the
  // setting is put back right after the call.
  _protocolTranslator->setDeleteMessages(true);
  _protocolTranslator->deleteMailFromHostFailedIndex(numbers, _hostObject, &failed);
  _protocolTranslator->setDeleteMessages(_hostObject->deleteAfterReceipt());
  // After this, messageAtIndex and headerAtIndex have no part to read from, whether the deletion
  // succeeded or not.
  _fetched.reset();
  emptyCache();
  if (failed) {
    // Back from a server number to an index: failed number 3 is reported as index 2. The record is
    // left as it was.
    if (failureIndex) *failureIndex = static_cast<size_t>(*failed - 1);
    return false;
  }
  if (!_protocolTranslator->error().empty() && !indices.empty()) {  // the login failed: nothing was deleted
    if (failureIndex) *failureIndex = indices.front();
    return false;
  }
  // Gone from the server: a later message with the same identity (IMAP2
  // and POP2 name messages by what they are, not by a unique name) is new.
  if (_record) {
    // Reached only when the whole list was deleted. A record that was never loaded is not read
    // just for this.
    _record->forget(deleted);
    std::string why;
    if (_record->isDirty() && !_record->save(&why))
      TQ_LOG_ERROR("RemoteHostMessageRepository", "%s: %s", _title.c_str(), why.c_str());
  }
  return true;
}

}  // namespace mirabox
