// One IMAP4rev1 server response, parsed: its tag ("*" for untagged, "+" for
// a continuation, else the command's tag), the message number of responses
// such as "* 12 EXISTS", the response word in upper case, and either the
// status text (OK, NO, BAD, BYE, PREAUTH) with its bracketed code, or the
// data values that follow (atoms, numbers, strings, NIL, parenthesised
// lists). Strings keep their bytes exactly, literals included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirabox {

struct ImapValue {
  enum Kind { Atom, Number, String, Nil, List };
  Kind kind = Nil;
  std::string text;              // Atom, String (decoded), Number (digits)
  uint64_t number = 0;           // Number
  std::vector<ImapValue> items;  // List

  bool isAtom(const char* upper) const;  // atom equal ignoring case
  // For a FETCH data list: the value after the item named key ("RFC822",
  // "FLAGS", "UID", "RFC822.SIZE"), or nullptr.
  const ImapValue* fetchItem(const char* key) const;
  // A string or atom's text; an absent value (NIL) gives nothing.
  std::optional<std::string> stringValue() const;
};

struct ImapResponse {
  std::string tag;                 // "*", "+", or "A000001"
  std::optional<uint64_t> number;  // "* 3 EXISTS", "* 1 FETCH (...)"
  std::string type;                // "OK", "EXISTS", "FETCH", "LIST", ... upper case
  std::string code;                // inside "[...]" of a status response, verbatim
  std::string text;                // status or continuation text
  std::vector<ImapValue> values;   // data values after the type word

  bool isTagged() const { return tag != "*" && tag != "+"; }
  bool isStatus() const;           // OK, NO, BAD, BYE, PREAUTH
  bool isOK() const { return type == "OK"; }
};

}  // namespace mirabox
