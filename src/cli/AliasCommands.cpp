// "aliases [list]", "aliases add NAME ADDR...", "aliases remove NAME": the
// personal aliases (the alias file the address book reads), one line each
// as "NAME: ADDR, ADDR". "add" creates an alias or adds addresses to it;
// each address must have a domain or be another alias. A file that exists
// but cannot be read is left as it is.
#include <algorithm>
#include <cstdio>

#include "cli/Command.h"
#include "cli/RecipientCheck.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "sending/TQAddressBook.h"

namespace mirabox::cli {
namespace {

// The aliases in the file; nothing (reported) when it exists and cannot be read.
std::optional<TQAddressBook::AliasTable> currentAliases(const std::string& path) {
  if (!tq::FileManager::fileExists(path)) return TQAddressBook::AliasTable{};
  std::string text, why;
  if (!tq::FileManager::readFile(path, text, &why)) {
    printError("the alias file " + path + " cannot be read (" + why + "); it was left as it is");
    return std::nullopt;
  }
  return TQAddressBook::aliasesWithAliasFile(path).value_or(TQAddressBook::AliasTable{});
}

bool save(const TQAddressBook::AliasTable& aliases, const std::string& path) {
  std::string why;
  if (!TQAddressBook::writeAliasesToFile(aliases, path, &why)) {
    printError(why.empty() ? "the alias file " + path + " could not be written" : why);
    return false;
  }
  TQAddressBook::resetDefaultBook();
  return true;
}

int listAliases(const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("list takes no arguments");
  auto aliases = currentAliases(TQAddressBook::defaultPersonalAliasesPath());
  if (!aliases) return kExitFailure;
  std::string out;
  for (const auto& [name, addresses] : *aliases) out += name + ": " + tq::join(addresses, ", ") + "\n";
  fputs(out.c_str(), stdout);
  return kExitOK;
}

int addAlias(const std::vector<std::string>& args) {
  if (args.size() < 2) throw UsageError("expected NAME ADDR...");
  const std::string& name = args[0];
  if (!TQAddressBook::isValidAliasName(name) || name.find_first_of(" \t,<>@") != std::string::npos)
    throw UsageError("an alias NAME is one word without \":\", \",\", \"@\" or angle brackets");
  std::string path = TQAddressBook::defaultPersonalAliasesPath();
  auto aliases = currentAliases(path);
  if (!aliases) return kExitFailure;
  std::vector<std::string> members = (*aliases)[name];
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i].find_first_of("\r\n") != std::string::npos) throw UsageError("an address must not hold a line end");
    for (const auto& a : TQAddressBook::emailStringsWithString(args[i])) {
      if (a == name || aliases->count(a)) {
        if (a == name) throw UsageError("an alias cannot hold itself");
      } else if (auto why = RecipientCheck::refusal(a)) {
        printError(*why);
        return kExitFailure;
      }
      if (std::find(members.begin(), members.end(), a) == members.end()) members.push_back(a);
    }
  }
  (*aliases)[name] = members;
  if (!save(*aliases, path)) return kExitFailure;
  fputs((name + ": " + tq::join(members, ", ") + "\n").c_str(), stdout);
  return kExitOK;
}

int removeAlias(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("expected NAME");
  std::string path = TQAddressBook::defaultPersonalAliasesPath();
  auto aliases = currentAliases(path);
  if (!aliases) return kExitFailure;
  if (!aliases->erase(args[0])) {
    printError("there is no alias " + args[0]);
    return kExitFailure;
  }
  return save(*aliases, path) ? kExitOK : kExitFailure;
}

CommandRegistration aliasesRegistration({"aliases", "[list | add NAME ADDR... | remove NAME]", [](const auto& args) {
                                           if (!args.empty()) throw UsageError("unknown aliases command: " + args[0]);
                                           return listAliases(args);
                                         }});
CommandRegistration listRegistration({"aliases list", "", listAliases});
CommandRegistration addRegistration({"aliases add", "NAME ADDR...", addAlias});
CommandRegistration removeRegistration({"aliases remove", "NAME", removeAlias});

}  // namespace
}  // namespace mirabox::cli
