// The behaviour of the address book window, without any window: a column
// browser over the address book — column 0 holds "Personal Addresses",
// "System Groups" and "System Users"; each further column lists the keys of
// the entry selected before it, sorted, and an alias its members — editing
// of the personal entries (single addresses and groups), the state of the
// window's buttons, and the text a click puts in the entry field. Every
// change is written straight back to the personal alias file: single
// addresses are kept there as the members of the alias "Private Users"
// (absent when there are none), groups as ordinary aliases.
//
// The book is not owned (the shared one by default). Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sending/TQAddressBook.h"

namespace mirabox {

inline constexpr const char* kPrivateUsersAlias = "Private Users";

class AddressBookController {
 public:
  // What is selected: one name in each column before the last one, and
  // the names selected in the last column (none: only the path).
  struct Selection {
    std::vector<std::string> path;
    std::vector<std::string> items;
    // The deepest column that holds a selection (0 for nothing).
    size_t column() const { return items.empty() ? (path.empty() ? 0 : path.size() - 1) : path.size(); }
  };
  struct Buttons {
    bool add = false, remove = false, addGroup = false, to = false, cc = false;
  };

  explicit AddressBookController(TQAddressBook& book = TQAddressBook::defaultBook());

  static std::vector<std::string> rootTitles();
  // The names of the column after the path, sorted; nothing when the
  // entry at the end of the path is a leaf (an address, a user).
  std::optional<std::vector<std::string>> column(const std::vector<std::string>& path) const;
  bool isLeaf(const std::vector<std::string>& path) const { return !column(path); }

  // add: the field's addresses (bare) appended to the selected personal
  // group, or added as single entries. False, with the reason, when the
  // field does not parse or nothing could be saved.
  bool add(const std::string& fieldText, const Selection& selection, std::string* reason = nullptr);
  // addGroup: false (the window beeps) for a selection deeper than column 1.
  bool addGroup(const std::string& name, const Selection& selection, std::string* reason = nullptr);
  bool remove(const Selection& selection, std::string* reason = nullptr);
  // browserClicked: the field's new text, or nothing to leave it alone.
  std::optional<std::string> textForClick(const Selection& selection) const;
  // browserUpdated: the buttons for the selection, the entry field and
  // whether a composer is there to take addresses.
  Buttons buttons(const Selection& selection, const std::string& fieldText, bool hasDestination) const;

  // The personal entries: a group name to its members, a single address to
  // itself (an empty list marks it single).
  const std::map<std::string, std::vector<std::string>>& personalGroups() const { return _groups; }
  const std::vector<std::string>& personalSingles() const { return _singles; }

 private:
  bool inPersonal(const Selection& s) const;
  bool isGroup(const std::string& name) const { return _groups.count(name) != 0; }
  bool archivePersonalAddresses(std::string* reason);

  TQAddressBook& _book;
  std::map<std::string, std::vector<std::string>> _groups;
  std::vector<std::string> _singles;
};

}  // namespace mirabox
