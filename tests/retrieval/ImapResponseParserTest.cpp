/*
 * Feeds complete and broken server responses to the IMAP response parser as byte strings and
 * checks the fields, values and errors that come back; no connection is involved. Well-formed
 * input mostly goes through parseOK, which reports a parse failure with its kind and offset, while
 * the malformed cases call the parser directly to look at the error. One parse reads one response
 * and reports how many bytes it used, so a caller can carry on with the rest of its buffer. The
 * last test covers the opposite direction, turning a name or password into a command argument.
 */
#include <gtest/gtest.h>

#include "retrieval/ImapResponseParser.h"

using mirabox::ImapParseError;
using mirabox::ImapResponse;
using mirabox::ImapResponseParser;
using mirabox::ImapValue;

namespace {
// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failed parse the caller gets a default response, so tests that index into values should check
// its size first.
ImapResponse parseOK(const std::string& bytes, size_t* consumed = nullptr) {
  ImapParseError error;
  auto r = ImapResponseParser::parse(bytes, consumed, &error);
  EXPECT_TRUE(r) << bytes << " -> " << error.kind << " at " << error.offset;
  return r.value_or(ImapResponse{});
}
}  // namespace

TEST(ImapResponseParser, StatusDataAndContinuationResponses) {
  // The type is reported in upper case even when the server wrote "no". The code is the whole text
  // between the brackets, arguments included, and a bare line feed ends a response just as CRLF
  // does.
  struct Case {
    const char* bytes;
    const char* tag;
    int number;  // -1: none
    const char* type;
    const char* code;
    const char* text;
  } cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 LITERAL+] Dovecot ready.\r\n", "*", -1, "OK", "CAPABILITY IMAP4rev1 LITERAL+", "Dovecot ready."},
      {"A000001 OK Logged in\r\n", "A000001", -1, "OK", "", "Logged in"},
      {"A000002 no [TRYCREATE] Mailbox doesn't exist: X\r\n", "A000002", -1, "NO", "TRYCREATE", "Mailbox doesn't exist: X"},
      {"* 3 EXISTS\r\n", "*", 3, "EXISTS", "", ""},
      {"* 12 EXPUNGE\n", "*", 12, "EXPUNGE", "", ""},
      {"+ Ready for literal data\r\n", "+", -1, "", "", "Ready for literal data"},
      {"* BYE Logging out\r\n", "*", -1, "BYE", "", "Logging out"},
  };
  for (const auto& c : cases) {
    ImapResponse r = parseOK(c.bytes);
    EXPECT_EQ(r.tag, c.tag) << c.bytes;
    // Folds an absent number into -1 so that one int column can describe both kinds of response.
    EXPECT_EQ(r.number ? static_cast<int>(*r.number) : -1, c.number) << c.bytes;
    EXPECT_EQ(r.type, c.type) << c.bytes;
    EXPECT_EQ(r.code, c.code) << c.bytes;
    EXPECT_EQ(r.text, c.text) << c.bytes;
  }
  // "* 1" is never "* 12".
  EXPECT_EQ(*parseOK("* 12 FETCH (UID 7)\r\n").number, 12u);
}

TEST(ImapResponseParser, FetchWithALiteralIsReadByCountAndBinarySafe) {
  // 28 bytes chosen to mislead a reader that looks at content: "{5}" at a line end resembles
  // another literal, and the ")" resembles the end of the list. The explicit length 3 is needed
  // because the NUL would otherwise end the C string at once.
  std::string body = std::string("From: a@b\r\n\r\nline {5}\r\n") + std::string("\0\xff)", 3) + "\r\n";
  std::string bytes = "* 1 FETCH (FLAGS (\\Seen \\Answered) RFC822.SIZE 44 RFC822 {" + std::to_string(body.size()) +
                      "}\r\n" + body + " UID 17)\r\nA000003 OK done\r\n";
  size_t consumed = 0;
  ImapResponse r = parseOK(bytes, &consumed);
  ASSERT_EQ(r.values.size(), 1u);
  const ImapValue& data = r.values[0];
  // RFC822.SIZE stands earlier in the list than RFC822, so the lookup has to compare whole names;
  // a prefix match would find the size instead of the message.
  ASSERT_TRUE(data.fetchItem("RFC822"));
  // Item names are found without regard to case, as are atoms in the flag check below.
  EXPECT_EQ(data.fetchItem("rfc822")->text, body);
  EXPECT_EQ(data.fetchItem("RFC822.SIZE")->number, 44u);
  EXPECT_EQ(data.fetchItem("UID")->number, 17u);
  const ImapValue* flags = data.fetchItem("FLAGS");
  ASSERT_TRUE(flags && flags->kind == ImapValue::List);
  EXPECT_TRUE(flags->items[0].isAtom("\\SEEN"));
  // Nothing after the response was read: the tagged line is still there.
  EXPECT_EQ(bytes.substr(consumed), "A000003 OK done\r\n");
}

TEST(ImapResponseParser, ListRepliesQuotedNamesLiteralsAndSections) {
  ImapResponse r = parseOK("* LIST (\\HasNoChildren) \".\" \"Sent \\\"Items\\\"\"\r\n");
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_EQ(r.values[1].text, ".");
  EXPECT_EQ(r.values[2].text, "Sent \"Items\"");

  // The count 7 covers "a/b", CRLF and "c!", so the line break belongs to the name. NIL is a kind
  // of its own, not a string with that text.
  r = parseOK("* LIST () NIL {7}\r\na/b\r\nc!\r\n");
  EXPECT_EQ(r.values[1].kind, ImapValue::Nil);
  EXPECT_EQ(r.values[2].text, "a/b\r\nc!");

  // The section's spaces and parentheses are part of the item name as long as its bracket is open.
  // The items list alternates names and values, so the literal is items[1].
  r = parseOK("* 2 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT)] {3}\r\nabc)\r\n");
  EXPECT_EQ(r.values[0].items[0].text, "BODY[HEADER.FIELDS (FROM SUBJECT)]");
  EXPECT_EQ(r.values[0].items[1].text, "abc");
}

TEST(ImapResponseParser, MalformedResponsesAreErrorsWithTheirOffset) {
  // The kind "connection" stands for input that ended too early, such as 5 of 10 literal bytes or
  // no bytes at all; the other kinds mean that the bytes themselves are wrong. The last case shows
  // that nesting is limited to fewer than 200 levels.
  struct Case {
    std::string bytes;
    const char* kind;
  } cases[] = {
      {"* 1 FETCH (FLAGS (\\Seen)\r\n", "unterminated list"},
      {"* LIST () \".\" \"open\r\n", "line end inside a quoted string"},
      {"* 1 FETCH (RFC822 {99999999999999})\r\n", "literal size too large"},
      {"* 1 FETCH (RFC822 {10} trailing\r\n", "literal not at the end of a line"},
      {"* 1 FETCH (RFC822 {10}\r\nshort", "connection"},
      {"* 1 FETCH (X {x})\r\n", "malformed literal size"},
      {"* SEARCH 1 2 )\r\n", "unexpected ')'"},
      {"* OK [unterminated code\r\n", "unterminated response code"},
      {"no line end", "line without a line end"},
      {"", "connection"},
      {"* SEARCH " + std::string(200, '(') + "\r\n", "nesting too deep"},
  };
  for (const auto& c : cases) {
    ImapParseError error;
    EXPECT_FALSE(ImapResponseParser::parse(c.bytes, nullptr, &error)) << c.bytes;
    EXPECT_EQ(error.kind, c.kind) << c.bytes;
  }
  ImapParseError error;
  ImapResponseParser::parse("* 1 FETCH (A \"x\r\n", nullptr, &error);
  // Offsets count from 0 and point at the byte where reading failed: here the CR at 15, not the
  // opening quote at 13.
  EXPECT_EQ(error.offset, 15u);
}

TEST(ImapQuoting, NamesAndPasswordsCannotInjectACommand) {
  EXPECT_EQ(mirabox::imapQuoted("pass word"), "\"pass word\"");
  EXPECT_EQ(mirabox::imapQuoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // A line break cannot stand in a quoted string, so the value becomes a literal. Its count of 18
  // is 3 bytes for "x" and CRLF plus 15 for the rest, which makes the server read the second line
  // as data and not as a command.
  EXPECT_EQ(mirabox::imapQuoted("x\r\nA2 DELETE INBOX"), "{18}\r\nx\r\nA2 DELETE INBOX");
  // Text outside ASCII also goes out as a literal, counted in bytes: 8 characters, of which the
  // u-umlaut takes two bytes, give 9.
  EXPECT_EQ(mirabox::imapQuoted("Entw\xc3\xbcrfe"), "{9}\r\nEntw\xc3\xbcrfe");
}
