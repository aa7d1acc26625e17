// CompositeMessageRepository: forwards deletes and marks to the sources,
// looking each message up by its header object at the time of the call.
#include "store/CompositeMessageRepository.h"

#include "foundation/NotificationQueue.h"
#include "foundation/TQException.h"

namespace mirabox {

// An entry already in the message's user info wins over the argument, and each of the two is
// tested on its own. Both are settled before appendMessage runs, because that raises when either
// is absent.
void CompositeMessageRepository::addMessageIndexRepository(const std::shared_ptr<Message>& message, size_t index,
                                                           const std::shared_ptr<MessageRepository>& repository) {
  // appendMessage takes the same lock again, which works only because the mutex is recursive.
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto& info = message->userInfo();
  if (!info.count(kMessageKeyForMessageRepository)) setMessageRepository(*message, repository);
  if (!info.count(kMessageKeyForMessageRepositoryIndex)) setIndexInMessageRepository(*message, index);
  appendMessage(message);
}

void CompositeMessageRepository::appendMessage(const std::shared_ptr<Message>& message) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto& info = message->userInfo();
  // Both checks come before the two pushes, so a message that is refused leaves the lists as they
  // were.
  if (!info.count(kMessageKeyForMessageRepositoryIndex))
    tq::TQException::raise(tq::kInternalInconsistencyException, "Message <Message: %p> did not include an index",
                           static_cast<const void*>(message.get()));
  if (!info.count(kMessageKeyForMessageRepository))
    tq::TQException::raise(tq::kInternalInconsistencyException,
                           "Message <Message: %p> did not include a source repository",
                           static_cast<const void*>(message.get()));
  // The lists run in parallel: _headers[i] is the header message i had when it was appended.
  // locate and indexOfHeader depend on this, so whatever adds or removes an entry must do it in
  // both.
  _messages.push_back(message);
  _headers.push_back(message->header());
}

// Compares pointers, not contents, so an equal copy of a header is not found. If one header was
// appended twice, the first position is answered.
size_t CompositeMessageRepository::indexOfHeader(const std::shared_ptr<Header>& header) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  for (size_t i = 0; i < _headers.size(); ++i)
    if (_headers[i] == header) return i;
  return kNotFound;
}

size_t CompositeMessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _messages.size();
}

// Takes no lock itself; the caller must hold it until it has used the index. With three messages,
// 2 passes and 3 raises; with none, even 0 raises.
void CompositeMessageRepository::checkIndex(size_t index, const char* operation) {
  if (index >= _messages.size())
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", className(), operation,
                           index, _messages.size());
}

std::shared_ptr<Message> CompositeMessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "messageAtIndex:");
  return _messages[index];
}

std::shared_ptr<Header> CompositeMessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "headerAtIndex:");
  return _headers[index];
}

// Expects the lock held and the index checked. The index stored with the message is not used: if
// it says 7 but the source now has the header at 5, the answer is 5.
std::pair<std::shared_ptr<MessageRepository>, std::optional<size_t>> CompositeMessageRepository::locate(
    size_t index) {
  auto source = messageRepository(*_messages[index]);
  if (!source) return {nullptr, std::nullopt};
  return {source, source->currentIndexOfHeader(*_headers[index])};
}

bool CompositeMessageRepository::deleteMessageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "deleteMessageAtIndex:");
  auto [source, sourceIndex] = locate(index);
  // False when there is no source, when the source no longer has the header, or when it refuses;
  // the entry is dropped below in each case.
  bool done = source && sourceIndex && source->deleteMessageAtIndex(*sourceIndex);
  // Must follow locate, which reads both lists at this index. Later messages move down by one, so
  // a caller deleting several by index should start from the highest.
  _messages.erase(_messages.begin() + static_cast<long>(index));
  _headers.erase(_headers.begin() + static_cast<long>(index));
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return done;
}

bool CompositeMessageRepository::markMessageDeletedAtIndex(bool flag, size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "markMessageDeleted:atIndex:");
  auto [source, sourceIndex] = locate(index);
  if (!source || !sourceIndex) return false;
  if (!source->markMessageDeletedAtIndex(flag, *sourceIndex)) return false;
  // Sent only after the source accepted the mark, and with the source, not the composite, as the
  // notification's object.
  tq::NotificationQueue::defaultQueue().enqueue(
      tq::Notification{kMessageRepositoryUpdatedNotification, source.get(), {}}, tq::NotificationQueue::PostASAP);
  return true;
}

// Raises on every call, so the failure index is never written.
bool CompositeMessageRepository::compactWithFailureIndex(size_t*) {
  tq::TQException::raise(tq::kInternalInconsistencyException,
                         "Compacting is not supported on compound message repositories");
}

std::string CompositeMessageRepository::title() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _title;
}

void CompositeMessageRepository::setTitle(std::string title) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _title = std::move(title);
}

}  // namespace mirabox
