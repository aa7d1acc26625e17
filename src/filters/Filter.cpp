/*
 * Gives the filter chain its do-nothing defaults, so a concrete filter overrides just the stages
 * it acts on, and orders two filters by priority.
 */
#include "filters/Filter.h"

#include "foundation/TQException.h"

namespace mirabox {

Filter::~Filter() = default;

void Filter::filterIncomingUsingMessageRepresentation(const std::shared_ptr<Message>&, TextView&) {}

void Filter::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>&, TextView&) {}

// The default must hand the pointer back, because null means the message is dropped and ends the
// chain.
std::shared_ptr<Message> Filter::filterIncomingMessageSourceDestination(std::shared_ptr<Message> message,
                                                                        MessageRepository*, MessageRepository*) {
  return message;
}

std::shared_ptr<Message> Filter::filterOutgoingMessage(std::shared_ptr<Message> message) { return message; }

// Priorities -5 and 10 give Ascending. Comparing a filter with itself also raises, since the
// priorities are then equal.
ComparisonResult Filter::compare(const Filter& other) const {
  if (_priority == other._priority)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Filter %s has same priority (%d) as filter %s",
                           className().c_str(), static_cast<int>(_priority), other.className().c_str());
  return _priority < other._priority ? ComparisonResult::Ascending : ComparisonResult::Descending;
}

}  // namespace mirabox
