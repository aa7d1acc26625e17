// Runs a program for a test (no shell) with standard input from a file and
// standard output to a file, so that large outputs need no pipe, and
// answers its exit status, its standard error and the peak resident size
// of the child (the kernel's maximum RSS of the waited-for process). Or
// with standard output on a pseudo-terminal, as a user at a terminal sees
// it (line feeds come back as "\r\n").
#pragma once

#include <string>
#include <vector>

namespace mirabox::test {

class ChildRun {
 public:
  struct Result {
    int status = -1;
    std::string err;
    long peakKiB = 0;
  };
  // stdinPath empty: /dev/null. Each extra "NAME=value" replaces that
  // variable of this process's environment.
  static Result run(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& stdinPath, const std::string& stdoutPath);
  // Standard output on a new pseudo-terminal; *output is what it showed.
  // Where no terminal can be made, the error begins with kNoTerminal.
  static constexpr const char* kNoTerminal = "no pseudo-terminal";
  static Result runOnTerminal(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, std::string* output);
};

}  // namespace mirabox::test
