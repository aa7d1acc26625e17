#include "sending/TQAddressBook.h"

#include <algorithm>
#include <memory>
#include <set>

#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "sending/TQAddress.h"

namespace mirabox {

namespace {
std::unique_ptr<TQAddressBook>& sharedBook() {
  static std::unique_ptr<TQAddressBook> book;
  return book;
}

const char* kSystemPasswordFile = "/etc/passwd";
const char* kSystemAliasesFile = "/etc/aliases";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  return lines;
}
}  // namespace

TQAddressBook& TQAddressBook::defaultBook() {
  if (!sharedBook()) sharedBook().reset(new TQAddressBook());
  return *sharedBook();
}

void TQAddressBook::resetDefaultBook() { sharedBook().reset(); }

TQAddressBook::TQAddressBook() { setPersonalGroupsPath(defaultPersonalAliasesPath()); }

std::string TQAddressBook::defaultPersonalAliasesPath() {
  return tq::appendPathComponent(tq::FileManager::resourceDirectory(), ".mailalias");
}

std::optional<std::vector<std::string>> TQAddressBook::usersWithPasswordFile(const std::string& path) {
  if (path.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "TQAddressBook", "usersWithPasswordFile:", "path", __FILE__, __LINE__);
  std::string text;
  if (!tq::FileManager::fileExists(path)) return std::nullopt;
  std::string reason;
  if (!tq::FileManager::readFile(path, text, &reason)) {
    TQ_LOG_WARNING("TQAddressBook", "Received exception while attempting to load password file %s: %s", path.c_str(),
                   reason.c_str());
    return std::vector<std::string>{};
  }
  std::vector<std::string> users;
  for (const auto& line : linesOf(text)) {
    if (line.empty() || line[0] == '#' || line[0] == ' ' || line[0] == '\t' || line[0] == '\n') continue;
    size_t colon = line.find(':');
    users.push_back(line.substr(0, colon == std::string::npos ? line.size() : colon));
  }
  return users;
}

std::optional<TQAddressBook::AliasTable> TQAddressBook::aliasesWithAliasFile(const std::string& path) {
  if (path.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "TQAddressBook", "aliasesWithAliasFile:", "path", __FILE__, __LINE__);
  if (!tq::FileManager::fileExists(path)) return std::nullopt;
  std::string text, reason;
  AliasTable table;
  if (!tq::FileManager::readFile(path, text, &reason)) {
    TQ_LOG_WARNING("TQAddressBook", "Received exception while attempting to load alias file %s: %s", path.c_str(),
                   reason.c_str());
    return table;
  }
  std::string name, entry;
  bool open = false;
  auto finish = [&] {
    if (!open) return;
    open = false;
    try {
      std::vector<std::string> members;
      for (auto& piece : TQAddress::addressStringsWithString(entry)) {
        std::string trimmedPiece(tq::trimmed(piece));
        if (!trimmedPiece.empty()) members.push_back(trimmedPiece);
      }
      table[name] = members;
    } catch (const tq::TQException&) {
      std::string shown(tq::trimmed(entry));
      TQ_LOG_ERROR("TQAddressBook", "Unable to parse address line '%s' in file: %s", shown.c_str(), path.c_str());
    }
  };
  for (const auto& line : linesOf(text)) {
    if (line.empty() || line[0] == '#' || line[0] == '\n' || line == "\r\n") {
      finish();
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (open) entry += line.substr(1);
      continue;
    }
    finish();
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    name = line.substr(0, colon);
    entry = line.substr(colon + 1);
    open = true;
  }
  finish();
  return table;
}

bool TQAddressBook::isValidAliasName(const std::string& name) {
  return !name.empty() && name.find_first_of(":\r\n") == std::string::npos && name[0] != ' ' && name[0] != '\t' &&
         name[0] != '#';
}

bool TQAddressBook::writeAliasesToFile(const AliasTable& aliases, const std::string& path, std::string* reason) {
  std::string text;
  for (const auto& [name, addresses] : aliases) {
    if (!isValidAliasName(name)) {
      if (reason) *reason = tq::stringWithFormat("The alias name \"%s\" cannot be stored: it must not be empty, begin with a blank or \"#\", or contain \":\" or a line end.", name.c_str());
      return false;
    }
    for (const auto& a : addresses)
      if (a.find_first_of("\r\n") != std::string::npos) {
        if (reason) *reason = tq::stringWithFormat("An address of the alias \"%s\" contains a line end.", name.c_str());
        return false;
      }
    text += name + ":" + tq::join(addresses, ",") + "\n";
  }
  tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(path));
  return tq::FileManager::writeFileAtomically(path, text, 0600, reason);
}

std::vector<std::string> TQAddressBook::systemUsers() {
  static std::optional<std::vector<std::string>> users;
  if (users) return *users;
  auto set = std::make_shared<std::set<std::string>>();
  if (auto list = usersWithPasswordFile(kSystemPasswordFile))
    for (auto& u : *list) set->insert(u);
  tq::NotificationCenter::defaultCenter().post("TQDidBuildSystemUsers", nullptr, {{"TQSystemUsersMutableSet", set}});
  users = std::vector<std::string>(set->begin(), set->end());
  return *users;
}

TQAddressBook::AliasTable TQAddressBook::systemGroups() {
  static std::optional<AliasTable> groups;
  if (groups) return *groups;
  auto read = aliasesWithAliasFile(kSystemAliasesFile);
  auto table = std::make_shared<AliasTable>(read.value_or(AliasTable{}));
  tq::NotificationCenter::defaultCenter().post("TQDidBuildSystemGroups", nullptr,
                                               {{"TQSystemGroupsMutableDictionary", table}});
  if (read) groups = *table;  // built again next time while the file is missing
  return *table;
}

void TQAddressBook::setPersonalGroups(const AliasTable& aliases) {
  _personalAliases = aliases;
  rebuild();
}

void TQAddressBook::setPersonalGroupsPath(const std::string& path) {
  _personalAliasesPath = path;
  _personalAliases = aliasesWithAliasFile(path).value_or(AliasTable{});
  rebuild();
}

bool TQAddressBook::savePersonalGroups(std::string* reason) {
  return writeAliasesToFile(_personalAliases, _personalAliasesPath, reason);
}

void TQAddressBook::rebuild() {
  _personalAliasesLookup.clear();
  std::set<std::string> all;
  for (const auto& u : systemUsers()) all.insert(u);
  for (const auto& [name, members] : systemGroups()) {
    all.insert(name);
    all.insert(members.begin(), members.end());
  }
  for (const auto& [name, members] : _personalAliases) {
    all.insert(name);
    all.insert(members.begin(), members.end());
    _personalAliasesLookup[tq::lowercase(name)] = members;
  }
  _addresses.assign(all.begin(), all.end());
}

void TQAddressBook::expandInto(const std::string& address, std::vector<std::string>& stack,
                               std::vector<std::string>& results) const {
  std::string key = tq::lowercase(address);
  if (std::find(stack.begin(), stack.end(), key) != stack.end())
    tq::TQException::raise(tq::kInternalInconsistencyException, "Circular reference found in address chain: %s",
                           tq::join(stack, ", ").c_str());
  auto it = _personalAliasesLookup.find(key);
  if (it == _personalAliasesLookup.end()) {
    if (std::find(results.begin(), results.end(), address) == results.end()) results.push_back(address);
    return;
  }
  stack.push_back(key);
  for (const auto& member : it->second)
    if (std::find(results.begin(), results.end(), member) == results.end()) expandInto(member, stack, results);
  stack.pop_back();
}

std::optional<std::vector<std::string>> TQAddressBook::expandAddress(const std::string& address) const {
  std::vector<std::string> stack, results;
  expandInto(address, stack, results);
  if (results.empty()) return std::nullopt;
  return results;
}

std::optional<std::vector<std::string>> TQAddressBook::expandedAddressesWithString(const std::string& text) const {
  std::vector<std::string> stack, results;
  for (const auto& a : emailStringsWithString(text)) expandInto(a, stack, results);
  if (results.empty()) return std::nullopt;
  return results;
}

std::optional<std::vector<std::string>> TQAddressBook::addressesWithSubstring(const std::string& text) const {
  std::vector<std::string> out;
  for (const auto& a : _addresses)
    if (a.size() >= text.size() && tq::equalsIgnoringCase(std::string_view(a).substr(0, text.size()), text))
      out.push_back(a);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> TQAddressBook::emailStringsWithString(const std::string& text) {
  std::vector<std::string> out;
  for (auto& piece : TQAddress::addressStringsWithString(text)) {
    std::string t(tq::trimmed(piece));
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

}  // namespace mirabox
