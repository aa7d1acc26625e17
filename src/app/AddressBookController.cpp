/*
 * Keeps a working copy of the personal groups and single addresses, loaded from the book when the
 * controller is made, and answers the browser's questions from it. System groups and users are
 * asked of TQAddressBook again at each call. An edit first changes the working copy, then passes
 * through archivePersonalAddresses, which hands the complete table to the book and writes the
 * file. The const queries for columns, clicks and buttons work from the selection passed in, so
 * the window stays the owner of what is selected.
 */
#include "app/AddressBookController.h"

#include <algorithm>

#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "sending/TQAddress.h"

namespace mirabox {

namespace {
// Keys for tq::localized. The code compares the first name of a path with the localised text, so a
// path has to start with a string from rootTitles().
const char* kPersonal = "Personal Addresses";
const char* kGroups = "System Groups";
const char* kUsers = "System Users";

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

AddressBookController::AddressBookController(TQAddressBook& book) : _book(book) {
  for (const auto& [name, members] : _book.personalGroups()) {
    if (name == kPrivateUsersAlias) {
      // The same address listed twice in the file shows up once. Singles keep file order here, and
      // column() sorts them for display.
      for (const auto& m : members)
        if (!contains(_singles, m)) _singles.push_back(m);
    } else {
      _groups[name] = members;
    }
  }
}

std::vector<std::string> AddressBookController::rootTitles() {
  return {tq::localized(kPersonal), tq::localized(kGroups), tq::localized(kUsers)};
}

std::optional<std::vector<std::string>> AddressBookController::column(const std::vector<std::string>& path) const {
  if (path.empty()) return rootTitles();
  const std::string& root = path[0];
  if (root == tq::localized(kPersonal)) {
    if (path.size() == 1) {
      std::vector<std::string> names = _singles;
      for (const auto& [name, members] : _groups) names.push_back(name);
      return sorted(names);
    }
    // A group's members come back in stored order, not sorted. A single address at path[1] fails
    // isGroup and yields nothing, which isLeaf() reads as a leaf.
    if (path.size() == 2 && isGroup(path[1])) return _groups.at(path[1]);
    return std::nullopt;
  }
  if (root == tq::localized(kGroups)) {
    auto groups = TQAddressBook::systemGroups();
    if (path.size() == 1) {
      std::vector<std::string> names;
      for (const auto& [name, members] : groups) names.push_back(name);
      return sorted(names);
    }
    if (path.size() == 2 && groups.count(path[1])) return groups.at(path[1]);
    return std::nullopt;
  }
  if (root == tq::localized(kUsers) && path.size() == 1) return sorted(TQAddressBook::systemUsers());
  return std::nullopt;
}

// With an empty path the selection lies in column 0, and it counts as personal just when the one
// selected item is the personal root.
bool AddressBookController::inPersonal(const Selection& s) const {
  return !s.path.empty() ? s.path[0] == tq::localized(kPersonal)
                         : (s.items.size() == 1 && s.items[0] == tq::localized(kPersonal));
}

bool AddressBookController::archivePersonalAddresses(std::string* reason) {
  TQAddressBook::AliasTable table;
  // The table is built whole from both lists, because it replaces what the book holds. The book
  // takes it before the file is written, so the change stays in memory whatever the write returns.
  for (const auto& [name, members] : _groups) table[name] = members;
  if (!_singles.empty()) table[kPrivateUsersAlias] = _singles;
  _book.setPersonalGroups(table);
  return TQAddressBook::writeAliasesToFile(table, _book.personalGroupsPath(), reason);
}

bool AddressBookController::add(const std::string& fieldText, const Selection& selection, std::string* reason) {
  std::vector<std::string> addresses;
  try {
    // Parsing finishes before a list is touched, so a field that fails to parse changes nothing.
    for (const auto& a : TQAddress::addressesWithString(fieldText)) addresses.push_back(a.simpleDescription());
  } catch (const tq::TQException& e) {
    if (reason) *reason = e.reason();
    return false;
  }
  if (addresses.empty()) return false;
  // A personal group selected in column 1 (or one of its members beyond).
  std::optional<std::string> group;
  if (inPersonal(selection)) {
    // Path {Personal Addresses, Team} with a member selected and path {Personal Addresses} with
    // the item Team both give the group Team.
    if (selection.path.size() >= 2 && isGroup(selection.path[1]))
      group = selection.path[1];
    else if (selection.path.size() == 1 && selection.items.size() == 1 && isGroup(selection.items[0]))
      group = selection.items[0];
  }
  for (const auto& a : addresses) {
    if (group) {
      // Duplicates are skipped by exact text. Without a group, a name that is already a group is
      // skipped as well, since column 1 shows groups and singles in one list and remove() looks a
      // name up in both.
      if (!contains(_groups[*group], a)) _groups[*group].push_back(a);
    } else if (!contains(_singles, a) && !isGroup(a)) {
      _singles.push_back(a);
    }
  }
  return archivePersonalAddresses(reason);
}

bool AddressBookController::addGroup(const std::string& name, const Selection& selection, std::string* reason) {
  if (selection.column() > 1) return false;
  std::string n(tq::trimmed(name));
  // A comma separates names in the entry field, so a group name may not hold one. A group stored
  // under kPrivateUsersAlias would be loaded by the constructor as single addresses.
  if (n.empty() || n.find(',') != std::string::npos || isGroup(n) || contains(_singles, n) || n == kPrivateUsersAlias ||
      !TQAddressBook::isValidAliasName(n)) {
    if (reason) *reason = "Not a name for a group: " + n;
    return false;
  }
  _groups[n] = {};
  return archivePersonalAddresses(reason);
}

bool AddressBookController::remove(const Selection& selection, std::string* reason) {
  if (!inPersonal(selection) || selection.items.empty() || selection.path.empty()) return false;
  if (selection.path.size() == 1) {
    for (const auto& item : selection.items) {
      // Column 1 mixes groups and singles, so the name is erased from both lists; erasing an
      // absent one does nothing.
      _groups.erase(item);
      _singles.erase(std::remove(_singles.begin(), _singles.end(), item), _singles.end());
    }
  } else if (isGroup(selection.path[1])) {
    auto& members = _groups[selection.path[1]];
    for (const auto& item : selection.items)
      members.erase(std::remove(members.begin(), members.end(), item), members.end());
  } else {
    return false;
  }
  return archivePersonalAddresses(reason);
}

std::optional<std::string> AddressBookController::textForClick(const Selection& selection) const {
  if (selection.path.empty() || selection.items.empty()) return std::nullopt;
  if (selection.items.size() == 1) {
    // Clicking a personal group leaves the field alone, so the text typed there can still be added
    // to that group.
    if (selection.path.size() == 1 && inPersonal(selection) && isGroup(selection.items[0])) return std::nullopt;
    return selection.items[0];
  }
  return tq::join(selection.items, ", ");
}

AddressBookController::Buttons AddressBookController::buttons(const Selection& selection, const std::string& fieldText,
                                                              bool hasDestination) const {
  Buttons b;
  size_t column = selection.column();
  b.to = b.cc = column > 0 && !selection.items.empty() && hasDestination;
  if (!inPersonal(selection)) return b;
  b.remove = column > 0 && !selection.items.empty();
  std::string text(tq::trimmed(fieldText));
  // Counts the names selected in the deepest column: a path without items counts as 1, three
  // selected items as 3. Adding needs exactly one.
  size_t selected = selection.items.empty() ? (selection.path.empty() ? 0 : 1) : selection.items.size();
  if (text.empty() || selected != 1) return b;
  b.addGroup = column <= 1 && !isGroup(text) && !contains(_singles, text) && text.find(',') == std::string::npos;
  // Add: the text is not there yet (in the selected group, or among the entries).
  std::optional<std::string> group;
  if (selection.path.size() >= 2 && isGroup(selection.path[1]))
    group = selection.path[1];
  else if (selection.path.size() == 1 && selection.items.size() == 1 && isGroup(selection.items[0]))
    group = selection.items[0];
  if (group)
    b.add = !contains(_groups.at(*group), text);
  else
    b.add = !contains(_singles, text) && !isGroup(text);
  return b;
}

}  // namespace mirabox
