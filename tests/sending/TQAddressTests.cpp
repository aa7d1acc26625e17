// The address parser: valid lists, the forms it repairs or reads leniently,
// the texts it refuses, the splitter and the descriptions.
#include "sending/TQAddress.h"

#include <gtest/gtest.h>

#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

// What one parsed address must give. The full name is expected as written, with its quotes and
// backslashes, and a missing domain or name is distinct from an empty one.
struct Expected {
  const char* address;
  const char* userName;
  const char* domain;    // nullptr: none
  const char* fullName;  // nullptr: none
};

// Parses one text and compares the addresses in order. The fatal checks return from this helper
// only, so the caller's loop still runs its remaining cases.
void expectAddresses(const std::string& text, const std::vector<Expected>& expected) {
  std::vector<TQAddress> got;
  try {
    // An exception is caught here so that a refused text is reported with its reason and does not
    // end the whole table.
    got = TQAddress::addressesWithString(text);
  } catch (const tq::TQException& e) {
    FAIL() << text << ": " << e.reason();
  }
  // This has to be fatal: the loop below indexes expected by the position in got.
  ASSERT_EQ(got.size(), expected.size()) << text;
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(got[i].address(), e.address) << text << " #" << i;
    EXPECT_EQ(got[i].userName(), e.userName) << text << " #" << i;
    // The pointer is tested first because a std::string must not be built from nullptr.
    EXPECT_EQ(got[i].domain(), e.domain ? std::optional<std::string>(e.domain) : std::nullopt) << text << " #" << i;
    EXPECT_EQ(got[i].fullName(), e.fullName ? std::optional<std::string>(e.fullName) : std::nullopt)
        << text << " #" << i;
  }
}

// Empty list members vanish, and groups leave just their members, also when nested. Comments and
// the spaces around "@" and dots are removed. A route stays in the address as written but does not
// reach the user name or domain.
TEST(TQAddressTest, ValidLists) {
  struct Case {
    std::string text;
    // An empty list is a valid result: "undisclosed-recipients:;" parses without an exception and
    // yields no address.
    std::vector<Expected> expected;
  } cases[] = {
      {"", {}},
      {",", {}},
      {"a@x.org,,b@y.org", {{"a@x.org", "a", "x.org", nullptr}, {"b@y.org", "b", "y.org", nullptr}}},
      {"John Doe <jd@example.com>", {{"John Doe <jd@example.com>", "jd", "example.com", "John Doe"}}},
      {"\"Doe, John\" <jd@example.com>", {{"\"Doe, John\" <jd@example.com>", "jd", "example.com", "\"Doe, John\""}}},
      {"first@x, second@y", {{"first@x", "first", "x", nullptr}, {"second@y", "second", "y", nullptr}}},
      {"user (a comment) @ example . com", {{"user@example.com", "user", "example.com", nullptr}}},
      {"team: a@x, b@y;", {{"a@x", "a", "x", nullptr}, {"b@y", "b", "y", nullptr}}},
      {"undisclosed-recipients:;", {}},
      {"outer: inner: a@x;, b@y;", {{"a@x", "a", "x", nullptr}, {"b@y", "b", "y", nullptr}}},
      {"<@relay1.org@relay2.org:user@final.org>", {{"<@relay1.org@relay2.org:user@final.org>", "user", "final.org", nullptr}}},
      {"<@relay1.org,@relay2.org:user@final.org>", {{"<@relay1.org,@relay2.org:user@final.org>", "user", "final.org", nullptr}}},
      {"localonly", {{"localonly", "localonly", nullptr, nullptr}}},
      {"<localonly>", {{"<localonly>", "localonly", nullptr, nullptr}}},
      {"first.last@sub.example.com", {{"first.last@sub.example.com", "first.last", "sub.example.com", nullptr}}},
      {"\"odd local\"@example.com", {{"\"odd local\"@example.com", "\"odd local\"", "example.com", nullptr}}},
      {"user@[192.168.0.1]", {{"user@[192.168.0.1]", "user", "[192.168.0.1]", nullptr}}},
      {"user@[ 10 . 0 . 0 . 1 ]", {{"user@[10.0.0.1]", "user", "[10.0.0.1]", nullptr}}},
      {"user@[]", {{"user@[]", "user", "[]", nullptr}}},
      {"J\xc3\xbcrgen <j@example.de>", {{"J\xc3\xbcrgen <j@example.de>", "j", "example.de", "J\xc3\xbcrgen"}}},
  };
  for (const auto& c : cases) expectAddresses(c.text, c.expected);
}

// Forms read as RFC 5322 has them, which a stricter or older reading got
// wrong: quoted pairs, nested comments, obsolete phrases, folded lines, the
// list's own order.
TEST(TQAddressTest, RepairedForms) {
  // The doubled backslashes belong to C++: the second text holds two of them between "back" and
  // "slash", and the full name keeps both. A line break followed by a space or tab is folding, so
  // "John\r\n Doe" reads as "John Doe".
  struct Case {
    std::string text;
    std::vector<Expected> expected;
  } cases[] = {
      {"\"John \\\"JD\\\" Doe\" <jd@x.org>", {{"\"John \\\"JD\\\" Doe\" <jd@x.org>", "jd", "x.org", "\"John \\\"JD\\\" Doe\""}}},
      {"\"back\\\\slash\" <b@x.org>", {{"\"back\\\\slash\" <b@x.org>", "b", "x.org", "\"back\\\\slash\""}}},
      {"a@x.org (outer (inner) still outer)", {{"a@x.org", "a", "x.org", nullptr}}},
      {"a@x.org (a \\) quoted paren)", {{"a@x.org", "a", "x.org", nullptr}}},
      {"\"(not a comment)\" <c@x.org>", {{"\"(not a comment)\" <c@x.org>", "c", "x.org", "\"(not a comment)\""}}},
      {"John Q. Public <jqp@x.org>", {{"John Q. Public <jqp@x.org>", "jqp", "x.org", "John Q. Public"}}},
      {"\"A\" \"B\" <ab@x.org>", {{"\"A\" \"B\" <ab@x.org>", "ab", "x.org", "\"A\" \"B\""}}},
      {"one@x,\r\n two@y,\n\tthree@z\n",
       {{"one@x", "one", "x", nullptr}, {"two@y", "two", "y", nullptr}, {"three@z", "three", "z", nullptr}}},
      {"John\r\n Doe <jd@x.org>", {{"John Doe <jd@x.org>", "jd", "x.org", "John Doe"}}},
      {"c@z, a@x, b@y", {{"c@z", "c", "z", nullptr}, {"a@x", "a", "x", nullptr}, {"b@y", "b", "y", nullptr}}},
  };
  for (const auto& c : cases) expectAddresses(c.text, c.expected);
}

TEST(TQAddressTest, RefusedTexts) {
  struct Case {
    // A std::string and not a plain pointer, because one case holds a NUL as its second byte. The
    // explicit length of 9 keeps the text after it, where a C string would end at "a".
    std::string text;
    const char* near;  // the token and the rest of the text in the reason
  } cases[] = {
      {"a@x.org> tail", "on or near address > tail"},
      {"a@x.org\r\nBcc: evil@y", "\r"},
      {"a@x.org\nBcc: evil@y", "\n"},
      {std::string("a\0b@x.org", 9), ""},
      {"\"quoted\r\nbreak\" <q@x>", ""},
      {"bell\x07@x.org", ""},
      {"\"unclosed <a@x>", ""},
      {"a@x (unclosed", ""},
      {"<a@x", ""},
      {"a@@x", ""},
      {"a.@x", ""},
      {".a@x", ""},
      {"a@x.", ""},
      {"a@\"quoted\".org", ""},
      {"<>", ""},
      {"group: a@x", ""},
      {"a@x;", ""},
      {"John <a@x> <b@y>", ""},
  };
  // Each text has to throw. A line break followed directly by "Bcc:" is no folding, so it is
  // refused although the folded lists above are accepted.
  for (const auto& c : cases) {
    try {
      TQAddress::addressesWithString(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const tq::TQException& e) {
      EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
      EXPECT_TRUE(tq::hasPrefix(e.reason(), "One or more of the addresses are not RFC-822 compliant e-mail addresses: "
                                            "parse error on or near address "))
          << e.reason();
      // The first character of near picks the check. A line break means that the reason may
      // contain none, other text must end the reason, as "> tail" does, and an empty near leaves
      // it at the prefix tested above.
      if (c.near[0] == '\r' || c.near[0] == '\n') {
        EXPECT_EQ(e.reason().find_first_of("\r\n"), std::string::npos) << "control characters are not echoed";
      } else if (c.near[0]) {
        EXPECT_TRUE(tq::hasSuffix(e.reason(), c.near)) << e.reason();
      }
    }
  }
  // Groups may nest, so 300 openings of "g:" pile up on the parser's stack. It must stop with its
  // own overflow error, and an ordinary parse error would not satisfy the check.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "g:";
  try {
    TQAddress::addressesWithString(deep);
    ADD_FAILURE();
  } catch (const tq::TQException& e) {
    EXPECT_NE(e.reason().find("parser stack overflow"), std::string::npos);
  }
}

// The single form wants exactly one address. Two, none or a text that does not parse all give an
// empty result, where addressesWithString would throw for the last of these.
TEST(TQAddressTest, SingleAddresses) {
  EXPECT_EQ(TQAddress::addressWithString("a@x")->simpleDescription(), "a@x");
  EXPECT_FALSE(TQAddress::addressWithString("a@x, b@y"));
  EXPECT_FALSE(TQAddress::addressWithString(""));
  EXPECT_FALSE(TQAddress::addressWithString("a@x>"));
}

// Splitting cuts at commas outside quotes and comments and trims the pieces. Empty places are
// uneven: "a@x,,b@y" keeps the middle one, "a@x," adds none, and in ",a@x" the leading comma stays
// in the first piece.
TEST(TQAddressTest, Splitting) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a@x, b@y", {"a@x", "b@y"}},
      {"\"Doe, J\" <j@x>,  k@y ", {"\"Doe, J\" <j@x>", "k@y"}},
      {"a@x,,b@y", {"a@x", "", "b@y"}},
      {"a@x,", {"a@x"}},
      {",a@x", {",a@x"}},
      {"a@x (Doe, J), b@y", {"a@x (Doe, J)", "b@y"}},
      {"\"a \\\" , b\" <q@x>, c@y", {"\"a \\\" , b\" <q@x>", "c@y"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(TQAddress::addressStringsWithString(c.text), c.pieces) << c.text;
}

TEST(TQAddressTest, Descriptions) {
  auto plain = TQAddress::addressesWithString("John Doe <jd@x.org>")[0];
  EXPECT_EQ(plain.verboseDescription(), "John Doe <jd@x.org>");
  EXPECT_EQ(plain.description(), "John Doe <jd@x.org>: John Doe <jd@x.org>");
  // A name parsed with its quotes is not quoted a second time.
  auto quotedName = TQAddress::addressesWithString("\"Doe, John\" <jd@x.org>")[0];
  EXPECT_EQ(quotedName.verboseDescription(), "\"Doe, John\" <jd@x.org>");
  // An address built from parts has no written form to return. The name is stored bare, and the
  // description adds the outer quotes and puts a backslash before each inner one.
  TQAddress built;
  built.setUserName("u");
  built.setDomain("d");
  built.setFullName("O'Brien, \"Pat\"");
  EXPECT_EQ(built.verboseDescription(), "\"O'Brien, \\\"Pat\\\"\" <u@d>");
  // Without a domain the description is the user name alone, with no "@".
  TQAddress local;
  local.setUserName("root");
  EXPECT_EQ(local.simpleDescription(), "root");

  // A plain space needs no quotes, nor does a name that already has them. A comma, a dot, an "@"
  // or a byte outside ASCII does.
  struct Case {
    const char* text;
    bool quote;
  } cases[] = {{"", false}, {"John Doe", false}, {"\"already\"", false}, {"Doe, John", true},
               {"a.b", true}, {"J\xc3\xbcrgen", true}, {"x@y", true}};
  for (const auto& c : cases) EXPECT_EQ(TQAddress::stringRequiresQuoting(c.text), c.quote) << c.text;
  // The space counts as an atom character here, which agrees with "John Doe" passing unquoted
  // above.
  EXPECT_TRUE(TQAddress::atomCharacterSet().test(' '));
  EXPECT_TRUE(TQAddress::nonAtomCharacterSet().test('@'));
}

// isEqual is more than a comparison: when the two match, it copies the missing address and full
// name into the object it is called on. Callers should expect that object to change.
TEST(TQAddressTest, EqualityFillsInTheRicherEntry) {
  auto named = TQAddress::addressesWithString("Jane <j@x.org>")[0];
  auto bare = TQAddress::addressesWithString("j@x.org")[0];
  bare.setAddress(std::nullopt);
  EXPECT_TRUE(bare.isEqual(named));
  EXPECT_EQ(bare.fullName(), "Jane");
  EXPECT_EQ(bare.address(), "Jane <j@x.org>");
  // Objects that compare equal must also hash alike, or hashed containers would not find them.
  EXPECT_EQ(bare.hash(), named.hash());
  auto other = TQAddress::addressesWithString("J@x.org")[0];
  EXPECT_FALSE(other.isEqual(named));  // user names compare case-sensitively
}

}  // namespace
}  // namespace mirabox
