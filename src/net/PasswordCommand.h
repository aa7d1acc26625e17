// A host's password command: a program whose standard output is the
// password (for instance a password manager's "show" command). The command
// text is split into words here, never handed to a shell: words are
// separated by blanks, and '...', "..." and backslash quote as they would in
// a shell, but nothing is expanded or substituted. A bare program name is
// looked up in $PATH. Error texts name the program, never its arguments
// (which might hold a secret) and never its output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

class PasswordCommand {
 public:
  // The words of the command; nothing (with *error) for an empty command or
  // an unbalanced quote.
  static std::optional<std::vector<std::string>> splitArguments(std::string_view command, std::string* error);
  // Runs the command and returns its output without one final line end.
  // Fails when it cannot be started, exits with a status other than 0 or
  // prints nothing.
  static std::optional<std::string> run(std::string_view command, std::string* error);
};

}  // namespace tq
