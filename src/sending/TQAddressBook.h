// The address book: the system's users (/etc/passwd), the system's groups
// (/etc/aliases) and the user's personal aliases (".mailalias" in the
// per-user resource directory). It completes partly typed addresses and
// expands personal aliases into their member addresses, depth first,
// refusing circular definitions. The shared book is built on the main
// thread; expansion for sending only reads it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mirabox {

class TQAddressBook {
 public:
  using AliasTable = std::map<std::string, std::vector<std::string>>;

  static TQAddressBook& defaultBook();
  // Builds the shared book again from its files (tests change $HOME).
  static void resetDefaultBook();

  static std::string defaultPersonalAliasesPath();
  static std::vector<std::string> systemUsers();
  static AliasTable systemGroups();
  static std::optional<std::vector<std::string>> usersWithPasswordFile(const std::string& path);
  static std::optional<AliasTable> aliasesWithAliasFile(const std::string& path);
  // One line "name:addr,addr" per alias, written atomically (mode 0600).
  // Refuses, with *reason, a name that is empty or holds ":" or a line end,
  // and an address that holds a line end: they would corrupt the file.
  static bool writeAliasesToFile(const AliasTable& aliases, const std::string& path, std::string* reason = nullptr);
  static bool isValidAliasName(const std::string& name);

  const AliasTable& personalGroups() const { return _personalAliases; }
  void setPersonalGroups(const AliasTable& aliases);
  const std::string& personalGroupsPath() const { return _personalAliasesPath; }
  void setPersonalGroupsPath(const std::string& path);
  // Writes the personal aliases to their file.
  bool savePersonalGroups(std::string* reason = nullptr);

  // The final addresses of one address or alias name, each once, in the
  // order they are reached; nothing when there is none. Raises
  // NSInternalInconsistencyException "Circular reference found in address
  // chain: %@" for a circular definition.
  std::optional<std::vector<std::string>> expandAddress(const std::string& address) const;
  // The same for every address of a header-style list.
  std::optional<std::vector<std::string>> expandedAddressesWithString(const std::string& text) const;
  // Known names and addresses beginning with the text, ignoring case, sorted.
  std::optional<std::vector<std::string>> addressesWithSubstring(const std::string& text) const;

  static std::vector<std::string> emailStringsWithString(const std::string& text);

 private:
  TQAddressBook();
  void rebuild();
  void expandInto(const std::string& address, std::vector<std::string>& stack, std::vector<std::string>& results) const;

  std::vector<std::string> _addresses;
  AliasTable _personalAliases;
  AliasTable _personalAliasesLookup;  // by lower-case name
  std::string _personalAliasesPath;
};

}  // namespace mirabox
