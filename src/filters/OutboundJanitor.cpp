// ">From " escaping of outgoing bodies (see OutboundJanitor.h).
#include "filters/OutboundJanitor.h"

#include "message/FromLineEscaping.h"
#include "message/SimpleBody.h"

namespace mirabox {

void OutboundJanitor::filterOutgoingUsingMessageRepresentation(const std::shared_ptr<Message>& message, TextView&) {
  if (!message->body()) return;
  auto text = message->body()->dataValue();
  // Escaping edits the local text in place and answers whether it changed anything; a body without
  // data is left alone in the same way.
  if (!text || !FromLineEscaping::escape(*text)) return;
  message->setBody(SimpleBody::bodyWithData(std::move(*text)));
}

}  // namespace mirabox
