// Connection settings for the retrieval tests: sets "TimeoutMilliseconds"
// and "TimeoutRetries" in the argument domain for the life of the object
// (so that a fault never makes a test wait the default five minutes), with
// any further "-Key value" pairs given, and puts them back afterwards.
#pragma once

#include <string>
#include <vector>

#include "foundation/TQUserDefaults.h"

namespace mirabox::test {

class ConnectionSettings {
 public:
  explicit ConnectionSettings(long long pauseMicroseconds = 10000, long long retries = 500,
                              std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-TimeoutMilliseconds", std::to_string(pauseMicroseconds), "-TimeoutRetries",
                                     std::to_string(retries)};
    args.insert(args.end(), more.begin(), more.end());
    tq::TQUserDefaults::standardUserDefaults().setArguments(args);
  }
  ~ConnectionSettings() { tq::TQUserDefaults::standardUserDefaults().setArguments({}); }
};

}  // namespace mirabox::test
