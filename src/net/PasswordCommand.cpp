/*
 * Turns a command line into words, finds the program, runs it and takes the password from its
 * output. Each stage hands its result to the next, and the first that fails fills *error and ends
 * the run with nothing. error must not be null, because it is written without a test.
 */
#include "net/PasswordCommand.h"

#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/TQString.h"
#include "foundation/Task.h"

namespace tq {

namespace {

// A name with a slash is returned unchecked, leaving a bad path for the launch to report.
// Otherwise the first executable match in $PATH wins, an empty entry stands for the current
// directory, and an empty result means not found.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  for (const auto& dir : split(path && *path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
    std::string candidate = appendPathComponent(dir.empty() ? "." : dir, name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> PasswordCommand::splitArguments(std::string_view command, std::string* error) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  size_t i = 0;
  while (i < command.size()) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      // inWord, not the length of word, decides whether a word exists, so '' yields an empty
      // argument while a run of blanks yields none.
      if (inWord) words.push_back(std::move(word)), word.clear(), inWord = false;
      ++i;
    } else if (c == '\'') {
      size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) {
        *error = "The password command has an unbalanced quote.";
        return std::nullopt;
      }
      // Appending instead of starting a new word joins adjacent pieces: a'b c'd becomes the single
      // word ab cd.
      word.append(command.substr(i + 1, end - i - 1));
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < command.size()) {
        char d = command[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        // Inside double quotes a backslash disappears only before one of these four characters; in
        // "a\n" both the backslash and the n stay.
        if (d == '\\' && i + 1 < command.size() && strchr("\"\\$`", command[i + 1])) {
          word += command[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) {
        *error = "The password command has an unbalanced quote.";
        return std::nullopt;
      }
      inWord = true;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[i + 1];
      inWord = true;
      i += 2;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) {
    *error = "The password command is empty.";
    return std::nullopt;
  }
  return words;
}

std::optional<std::string> PasswordCommand::run(std::string_view command, std::string* error) {
  auto words = splitArguments(command, error);
  if (!words) return std::nullopt;
  std::string program = findProgram((*words)[0]);
  if (program.empty()) {
    *error = stringWithFormat("The password command %s was not found.", (*words)[0].c_str());
    return std::nullopt;
  }
  std::vector<std::string> args(words->begin() + 1, words->end());
  TaskResult result = Task::run(program, args, std::nullopt, true);
  if (!result.launched) {
    *error =
        stringWithFormat("The password command %s could not be started: %s", program.c_str(), result.error.c_str());
    return std::nullopt;
  }
  std::string output = std::move(result.output);
  if (result.status != 0) {
    // The output of a failed command may still hold the password, so it is wiped before the string
    // is dropped.
    explicit_bzero(output.data(), output.size());
    *error = stringWithFormat("The password command %s failed (exit status %d).", program.c_str(), result.status);
    return std::nullopt;
  }
  // One line end goes and no more: pw CR LF becomes pw, while pw LF LF keeps one LF, since further
  // bytes could belong to the password.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (!output.empty() && output.back() == '\r') output.pop_back();
  if (output.empty()) {
    *error = stringWithFormat("The password command %s printed no password.", program.c_str());
    return std::nullopt;
  }
  return output;
}

}  // namespace tq
