/*
 * Keeps each view paired with the shared buffer it points into, so contents can be handed out
 * without a copy.
 */
#include "filters/MIMEPartBody.h"

namespace mirabox {

MIMEPartBody::MIMEPartBody(std::shared_ptr<const std::string> buffer, std::string_view range)
    : _buffer(std::move(buffer)), _range(range) {}

void MIMEPartBody::setDataValue(std::string data) {
  auto own = std::make_shared<const std::string>(std::move(data));
  // The view stays valid when the pointer is moved next, because the string itself does not move.
  _range = *own;
  _buffer = std::move(own);
}

std::string_view MIMEPartBody::contentsOfBody(Body& body, std::shared_ptr<const std::string>* holder) {
  if (auto* part = dynamic_cast<MIMEPartBody*>(&body)) {
    *holder = part->buffer();
    return part->view();
  }
  auto data = body.dataValue();
  *holder = std::make_shared<const std::string>(data ? std::move(*data) : std::string());
  return **holder;
}

}  // namespace mirabox
