// The body of one part of a MIME message: a range of the enclosing
// message's text, shared rather than copied, so that splitting a message
// into parts copies none of their contents. Setting new content gives the
// body a buffer of its own. The buffer is shared by every part of one
// message; values answered are new values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "message/Body.h"

namespace mirabox {

class MIMEPartBody : public Body {
 public:
  // range must lie inside *buffer.
  MIMEPartBody(std::shared_ptr<const std::string> buffer, std::string_view range);

  std::string_view view() const { return _range; }
  const std::shared_ptr<const std::string>& buffer() const { return _buffer; }

  std::optional<std::string> dataValue() override { return std::string(_range); }
  void setDataValue(std::string data) override;
  std::optional<std::string> stringValue() override { return std::string(_range); }
  void setStringValue(std::string text) override { setDataValue(std::move(text)); }
  std::optional<std::string> path() const override { return std::nullopt; }

  // The bytes of any body without copying a part body's: the view and the
  // buffer that keeps it valid (*holder).
  static std::string_view contentsOfBody(Body& body, std::shared_ptr<const std::string>* holder);

 private:
  std::shared_ptr<const std::string> _buffer;
  std::string_view _range;
};

}  // namespace mirabox
