// Connection settings for the retrieval tests: sets "TimeoutMilliseconds"
// and "TimeoutRetries" in the argument domain for the life of the object
// (so that a fault never makes a test wait the default five minutes) and
// puts them back afterwards.
#pragma once

#include <string>

#include "foundation/TQUserDefaults.h"

namespace mirabox::test {

class ConnectionSettings {
 public:
  explicit ConnectionSettings(long long pauseMicroseconds = 10000, long long retries = 500) {
    tq::TQUserDefaults::standardUserDefaults().setArguments(
        {"-TimeoutMilliseconds", std::to_string(pauseMicroseconds), "-TimeoutRetries", std::to_string(retries)});
  }
  ~ConnectionSettings() { tq::TQUserDefaults::standardUserDefaults().setArguments({}); }
};

}  // namespace mirabox::test
