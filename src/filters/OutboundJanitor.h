// The outbound janitor (priority 2147482647, so it runs last): escapes the
// lines of an outgoing body that a mailbox file would take for the start
// of a new message ("From " -> ">From ", FromLineEscaping). The body is
// replaced only when something changed. The SMTP mailer escapes the same
// way, so mail sent without the chain is safe too.
#pragma once

#include "filters/Filter.h"

namespace mirabox {

class OutboundJanitor : public Filter {
 public:
  static constexpr int32_t kPriority = 2147482647;

  OutboundJanitor() { setPriority(kPriority); }
  std::string className() const override { return "OutboundJanitor"; }

  void filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message,
                                                TextView& representation) override;
};

}  // namespace mirabox
