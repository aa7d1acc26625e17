// The driver's own help: a one-line summary of every command, each command's
// usage, options and an example, and the same text as a man page, so that
// "help", "COMMAND --help" and mirabox-cli(1) never disagree.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirabox::cli {

class CommandHelp {
 public:
  struct Entry {
    std::string name;                                          // as registered: "hosts add"
    std::string summary;                                       // one line, no final full stop
    std::vector<std::pair<std::string, std::string>> options;  // "--all", "include deleted messages"
    std::string example;                                       // arguments after "mirabox-cli"
  };

  // The help entry of a registered command name, or nullptr.
  static const Entry* entry(const std::string& name);

  // Answers the help forms of a command line before any command runs:
  // "help", "--help", "-h", "--man", "help COMMAND", "COMMAND --help",
  // "COMMAND -h" and a group name alone ("hosts"). Returns the exit status
  // when the words were one of these, nothing otherwise.
  static std::optional<int> answer(const std::vector<std::string>& words);

  // The list of every command with its summary.
  static std::string overview();
  // Usage, summary, options and example of one command.
  static std::string commandText(const std::string& name);
  // The sub-commands of a group ("hosts", "defaults", "inspect"); empty
  // when the word is not one.
  static std::string groupText(const std::string& group);
  // The whole help as a roff man page, section 1.
  static std::string manPage();
};

}  // namespace mirabox::cli
