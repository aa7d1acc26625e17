// A body held in memory: composed mail, mail parsed from a string. It keeps
// either bytes or text; setting one drops the other.
#pragma once

#include <memory>

#include "message/Body.h"

namespace mirabox {

class SimpleBody : public Body {
 public:
  SimpleBody() = default;
  static std::shared_ptr<SimpleBody> bodyWithString(std::string text);
  static std::shared_ptr<SimpleBody> bodyWithData(std::string data);

  std::optional<std::string> dataValue() override;
  void setDataValue(std::string data) override;
  std::optional<std::string> stringValue() override;
  void setStringValue(std::string text) override;
  std::optional<std::string> path() const override { return std::nullopt; }

 private:
  std::optional<std::string> _stringValue;
  std::optional<std::string> _dataValue;
};

}  // namespace mirabox
