// The abstract filter of the chain every message passes: an integer
// priority (lower runs earlier; 0 unless the filter's constructor sets one)
// and four entry points whose base versions do nothing: incoming at fetch
// time (may replace or drop the message), incoming at display time (edits
// the representation, a text view holding the body text), outgoing at
// delivery time (rewrites the message in place) and an outgoing
// message-replacing entry point that the delivery path does not call.
// Filters are created by FilterController and owned by its list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "message/Header.h"
#include "message/Message.h"

namespace mirabox {

class MessageRepository;
class TextView;

class Filter {
 public:
  Filter() = default;
  virtual ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // The name the filter is registered under ("MIME").
  virtual std::string className() const = 0;

  int32_t priority() const { return _priority; }
  void setPriority(int32_t priority) { _priority = priority; }

  // Display: the representation already holds the body as plain text.
  virtual void filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                        TextView& representation);
  // Delivery: the representation is the composer's text.
  virtual void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                        TextView& representation);
  // Fetch time: the message to store instead, or null to drop it. Source
  // and destination are not owned.
  virtual std::shared_ptr<Message> filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                          MessageRepository* source,
                                                                          MessageRepository* destination);
  // The message to deliver instead, or null.
  virtual std::shared_ptr<Message> filterOutgoingMessage(std::shared_ptr<Message> message);

  // Ascending when this filter runs first. Two filters of one priority
  // cannot be ordered: raises NSInternalInconsistencyException "Filter %@
  // has same priority (%d) as filter %@".
  ComparisonResult compare(const Filter& other) const;

 private:
  int32_t _priority = 0;
};

}  // namespace mirabox
