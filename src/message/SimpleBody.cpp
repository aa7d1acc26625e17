// SimpleBody: text and bytes share one representation, so each answers the
// other's content unchanged.
#include "message/SimpleBody.h"

namespace mirabox {

// The factories and setters leave exactly one of the two optionals set, and each getter falls back
// to the other one, so a body holds nothing only while it is default-constructed.
std::shared_ptr<SimpleBody> SimpleBody::bodyWithString(std::string text) {
  auto body = std::make_shared<SimpleBody>();
  body->setStringValue(std::move(text));
  return body;
}

std::shared_ptr<SimpleBody> SimpleBody::bodyWithData(std::string data) {
  auto body = std::make_shared<SimpleBody>();
  body->setDataValue(std::move(data));
  return body;
}

// An empty string still counts as set; only an unset optional falls through to the text.
std::optional<std::string> SimpleBody::dataValue() { return _dataValue ? _dataValue : _stringValue; }

void SimpleBody::setDataValue(std::string data) {
  _dataValue = std::move(data);
  _stringValue.reset();
}

std::optional<std::string> SimpleBody::stringValue() { return _stringValue ? _stringValue : _dataValue; }

void SimpleBody::setStringValue(std::string text) {
  _stringValue = std::move(text);
  _dataValue.reset();
}

}  // namespace mirabox
