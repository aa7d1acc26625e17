// One parsed e-mail address (a mailbox): the user name (local part), the
// domain, the full name (display phrase, quotes kept) and the normalised
// text of the whole mailbox. Addresses are plain values; the class-level
// parser answers a new list in the order the addresses appear in the text.
#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabox {

class TQAddress {
 public:
  TQAddress() = default;

  // The address when the text holds exactly one; nothing otherwise (also
  // for text that does not parse).
  static std::optional<TQAddress> addressWithString(std::string_view text);
  // Every address of an address list (group members included, group names
  // dropped), in order. An empty text gives an empty list. A syntax error
  // raises NSInternalInconsistencyException "One or more of the addresses
  // are not RFC-822 compliant e-mail addresses: %s on or near address %s%s"
  // (the parser's message, the token where it stopped, the rest of the text).
  static std::vector<TQAddress> addressesWithString(std::string_view text);
  // Cuts a list into address texts at commas outside quoted strings and
  // comments, without parsing; pieces are trimmed, empty pieces between two
  // commas kept, an empty last piece dropped.
  static std::vector<std::string> addressStringsWithString(std::string_view text);
  // False for an empty text or one that begins and ends with a double
  // quote; otherwise true when it holds a character outside the atom set.
  static bool stringRequiresQuoting(std::string_view text);
  // The atom set: letters, digits, space and !#$%&'*+-/=?^_`{|}~.
  static const std::bitset<256>& atomCharacterSet();
  static const std::bitset<256>& nonAtomCharacterSet();

  const std::optional<std::string>& address() const { return _address; }
  const std::optional<std::string>& domain() const { return _domain; }
  const std::optional<std::string>& userName() const { return _userName; }
  const std::optional<std::string>& fullName() const { return _fullName; }
  void setAddress(std::optional<std::string> v) { _address = std::move(v); }
  void setDomain(std::optional<std::string> v) { _domain = std::move(v); }
  void setUserName(std::optional<std::string> v) { _userName = std::move(v); }
  void setFullName(std::optional<std::string> v) { _fullName = std::move(v); }

  // "user@domain", or the user name alone without a domain.
  std::string simpleDescription() const;
  // The simple description, or "Full Name <user@domain>" (the name quoted
  // when it needs it).
  std::string verboseDescription() const;
  // "address: full name <user@domain>".
  std::string description() const;

  // Same user name and domain (case-sensitive). When equal, each of the two
  // that lacks an address or a full name takes the other's.
  bool isEqual(TQAddress& other);
  bool operator==(const TQAddress& other) const { return _userName == other._userName && _domain == other._domain; }
  size_t hash() const;

 private:
  std::optional<std::string> _address;
  std::optional<std::string> _domain;
  std::optional<std::string> _fullName;
  std::optional<std::string> _userName;
};

}  // namespace mirabox
