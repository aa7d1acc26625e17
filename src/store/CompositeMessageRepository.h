// A set of messages gathered from several repositories (the finder's
// results). Each message carries its source repository and the index it
// had there; deleting or marking through the composite reaches the source,
// which finds the message again by its header object, so a message found
// before the source renumbered its messages is still the one acted on.
// The composite keeps the messages it is given (shared).
#pragma once

#include "store/MessageRepository.h"

namespace mirabox {

class CompositeMessageRepository : public MessageRepository {
 public:
  CompositeMessageRepository() = default;

  // Sets the two source entries where they are absent, then appends.
  void addMessageIndexRepository(const std::shared_ptr<Message>& message, size_t index,
                                 const std::shared_ptr<MessageRepository>& repository);
  // Raises NSInternalInconsistencyException "Message %@ did not include an
  // index" or "... did not include a source repository" without the entries.
  void appendMessage(const std::shared_ptr<Message>& message) override;
  // The position of the very header object; kNotFound when absent.
  size_t indexOfHeader(const std::shared_ptr<Header>& header) override;

  size_t numberOfMessages() override;
  std::shared_ptr<Message> messageAtIndex(size_t index) override;
  std::shared_ptr<Header> headerAtIndex(size_t index) override;
  // Deletes in the source (when the message is still there) and removes it
  // from the composite whatever the source answered.
  bool deleteMessageAtIndex(size_t index) override;
  // Marks in the source; false when the source no longer holds the message.
  bool markMessageDeletedAtIndex(bool flag, size_t index) override;
  // Raises NSInternalInconsistencyException "Compacting is not supported on
  // compound message repositories".
  bool compactWithFailureIndex(size_t* failureIndex) override;
  bool update() override { return true; }
  std::string title() override;
  void setTitle(std::string title);
  bool shouldDeleteAfterRetrieve() override { return false; }

 protected:
  const char* className() const override { return "CompositeMessageRepository"; }

 private:
  void checkIndex(size_t index, const char* operation);
  // The source and the message's index there now, or nothing.
  std::pair<std::shared_ptr<MessageRepository>, std::optional<size_t>> locate(size_t index);

  MessageList _messages;
  HeaderList _headers;
  std::string _title;
};

}  // namespace mirabox
