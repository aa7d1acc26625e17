// A throw-away home directory for tests: sets $HOME (and the XDG runtime
// directory) to a fresh temporary folder and forgets every cached piece of
// state that depends on it.
#pragma once

#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace mirabox::test {

class TestHome {
 public:
  // Makes a new empty home, points $HOME at it and resets the shared
  // defaults, the defaults handler and the resource directory.
  static std::string installFreshHome();
  static std::string current();
};

// Runs a program with arguments (no shell), standard input from /dev/null,
// and captures stdout and stderr. Each extra "NAME=value" replaces that
// variable of this process's environment.
using RunResult = ChildProcess::Result;
RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {});

}  // namespace mirabox::test
