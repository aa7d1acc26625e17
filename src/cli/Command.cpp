/*
 * One list holds the registered commands: add() appends to it, find() picks the longest name that
 * matches by whole words, and all() lends it out read-only.
 */
#include "cli/Command.h"

#include <cstdio>

#include "foundation/TQString.h"

namespace mirabox::cli {

namespace {
// A function-local static is built on first call, so registration objects in other source files
// can add to it during start-up, in whatever order those files initialise.
std::vector<Command>& commands() {
  static std::vector<Command> list;
  return list;
}
}  // namespace

void CommandRegistry::add(Command command) { commands().push_back(std::move(command)); }

const Command* CommandRegistry::find(const std::vector<std::string>& words, size_t* consumed) {
  const Command* best = nullptr;
  size_t bestWords = 0;
  for (const auto& c : commands()) {
    auto parts = tq::split(c.name, ' ');
    // Skips names no longer than the best so far; between equals the first registered stays.
    if (parts.size() > words.size() || parts.size() <= bestWords) continue;
    bool match = true;
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i] != words[i]) match = false;
    if (match) {
      best = &c;
      bestWords = parts.size();
    }
  }
  if (consumed) *consumed = bestWords;
  return best;
}

const std::vector<Command>& CommandRegistry::all() { return commands(); }

void printError(const std::string& text) {
  std::string line = "mirabox-cli: " + text + "\n";
  fputs(line.c_str(), stderr);
}

}  // namespace mirabox::cli
