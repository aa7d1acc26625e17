// The local machine as the mail code names it (in an SMTP greeting, for
// instance): the system's host name, or "localhost" when it has none.
// Results are values.
#pragma once

#include <string>

namespace tq {

class TQHost {
 public:
  static TQHost currentHost();
  std::string name() const;

  // The name given a raw host name (empty when the system has none).
  static std::string nameForSystemName(const std::string& systemName);

 private:
  TQHost() = default;
};

}  // namespace tq
