// A throw-away home directory for tests: sets $HOME (and the XDG runtime
// directory) to a fresh temporary folder and forgets every cached piece of
// state that depends on it.
#pragma once

#include <string>
#include <vector>

namespace mirabox::test {

class TestHome {
 public:
  // Makes a new empty home, points $HOME at it and resets the shared
  // defaults, the defaults handler and the resource directory.
  static std::string installFreshHome();
  static std::string current();
};

// Runs a program with arguments (no shell) and captures stdout and stderr.
struct RunResult {
  int status = -1;
  std::string out, err;
};
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {});

}  // namespace mirabox::test
