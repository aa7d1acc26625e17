// The command-line driver's commands. Each command registers itself by name
// from its own source file; main() finds it by the first word (or the first
// two words, for "defaults read" and "inspect date") of what follows the
// "-Key value" settings.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirabox::cli {

// Exit codes that scripts can use.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Thrown by a command for bad arguments: main prints the usage on stderr and exits 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Command {
  std::string name;   // "defaults read", "inspect date", "fetch"
  std::string usage;  // arguments after the name
  std::function<int(const std::vector<std::string>& args)> run;
};

class CommandRegistry {
 public:
  static void add(Command command);
  // The longest registered name that the words start with; *consumed is the
  // number of words it takes.
  static const Command* find(const std::vector<std::string>& words, size_t* consumed);
  static const std::vector<Command>& all();
};

struct CommandRegistration {
  explicit CommandRegistration(Command command) { CommandRegistry::add(std::move(command)); }
};

// Writes "mirabox-cli: text" on stderr.
void printError(const std::string& text);

}  // namespace mirabox::cli
