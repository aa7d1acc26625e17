// Child processes started with posix_spawn, never through a shell: the
// program path and its arguments are passed as they are. Optionally feeds
// standard input and captures standard output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tq {

struct TaskResult {
  bool launched = false;
  int status = -1;  // exit status, or 128 + signal number
  std::string output;
  std::string error;  // why the launch failed
};

class Task {
 public:
  // Runs path with args (argv[0] is path) and waits for it.
  static TaskResult run(const std::string& path, const std::vector<std::string>& args,
                        const std::optional<std::string>& input = std::nullopt, bool captureOutput = false);
};

}  // namespace tq
