#include "retrieval/RemoteHostMessageRepository.h"

#include <sys/stat.h>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "store/BerkleyMessageRepository.h"

namespace mirabox {

namespace {
// A name from the host list made safe as one directory name.
std::string safeComponent(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += (c == '/' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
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
  _title = _hostObject->username() + "@" + _hostObject->host();
  if (!tq::FileManager::createDirectoryWithPath(_cachePath))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to create the cache directory %s",
                           _cachePath.c_str());
  chmod(_cachePath.c_str(), 0700);
  emptyCache();
}

RemoteHostMessageRepository::~RemoteHostMessageRepository() {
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
  return _fetched ? _fetched->numberOfMessages() : 0;
}

std::shared_ptr<Message> RemoteHostMessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!_fetched) subclassResponsibility("messageAtIndex:");
  return _fetched->messageAtIndex(index);
}

std::shared_ptr<Header> RemoteHostMessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  if (!_fetched) subclassResponsibility("headerAtIndex:");
  return _fetched->headerAtIndex(index);
}

bool RemoteHostMessageRepository::deleteMessageAtIndex(size_t index) {
  size_t failed = 0;
  return deleteMessagesAtIndicesFailureIndex({index}, &failed);
}

bool RemoteHostMessageRepository::markMessageDeletedAtIndex(bool, size_t) { return false; }

void RemoteHostMessageRepository::appendMessage(const std::shared_ptr<Message>&) {
  tq::TQException::raise(tq::kInternalInconsistencyException, "Writing not supported on repository %s", _title.c_str());
}

bool RemoteHostMessageRepository::update() { return false; }

MessageList RemoteHostMessageRepository::messagesWithRetrievedIndices(IndexList* indices) {
  std::lock_guard<std::recursive_mutex> g(lock());
  _fetched.reset();
  emptyCache();
  _protocolTranslator->setErrorText("");
  std::string spool = tq::appendPathComponent(_cachePath, "all_messages");
  _protocolTranslator->setSpoolFile(spool);
  _protocolTranslator->setDeleteMessages(_hostObject->deleteAfterReceipt());
  std::vector<int> numbers;
  int count = _protocolTranslator->retrieveMailFromRetrievedIndices(_hostObject, &numbers);
  if (count == 0) {
    if (!_protocolTranslator->error().empty())
      tq::TQException::raise(tq::kInternalInconsistencyException, "%s", _protocolTranslator->error().c_str());
    return {};
  }
  _fetched = BerkleyMessageRepository::repositoryWithPath(spool);
  _fetched->setBodiesKeepTheirLastEmptyLine(true);  // written message after message, as they came
  MessageList messages = _fetched->messages();
  if (messages.size() != numbers.size())
    tq::TQException::raise(tq::kInternalInconsistencyException,
                           "%s: %zu messages were fetched but %zu were read back; nothing is deleted", _title.c_str(),
                           numbers.size(), messages.size());
  if (indices)
    for (int n : numbers) indices->push_back(static_cast<size_t>(n - 1));
  return messages;
}

bool RemoteHostMessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  std::lock_guard<std::recursive_mutex> g(lock());
  std::vector<int> numbers;
  for (size_t i : indices) numbers.push_back(static_cast<int>(i + 1));
  std::optional<int> failed;
  _protocolTranslator->setErrorText("");
  _protocolTranslator->setDeleteMessages(true);
  _protocolTranslator->deleteMailFromHostFailedIndex(numbers, _hostObject, &failed);
  _protocolTranslator->setDeleteMessages(_hostObject->deleteAfterReceipt());
  _fetched.reset();
  emptyCache();
  if (failed) {
    if (failureIndex) *failureIndex = static_cast<size_t>(*failed - 1);
    return false;
  }
  if (!_protocolTranslator->error().empty() && !indices.empty()) {  // the login failed: nothing was deleted
    if (failureIndex) *failureIndex = indices.front();
    return false;
  }
  return true;
}

}  // namespace mirabox
