// Asks for a password at the controlling terminal (/dev/tty) with echo off,
// for hosts whose password is neither in the keyring nor given by a
// command. A program with windows installs its own prompter instead. The
// answer is returned as a value and never kept.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tq {

class TerminalPasswordPrompt {
 public:
  using Prompter = std::function<std::optional<std::string>(const std::string& prompt, std::string* error)>;

  // The installed prompter's answer, else the terminal's; nothing (with
  // *error) when there is no terminal or the reading failed.
  static std::optional<std::string> ask(const std::string& prompt, std::string* error);
  // Reads one line at /dev/tty with echo off.
  static std::optional<std::string> readFromTerminal(const std::string& prompt, std::string* error);
  // Null restores the terminal.
  static void setPrompter(Prompter prompter);
};

}  // namespace tq
