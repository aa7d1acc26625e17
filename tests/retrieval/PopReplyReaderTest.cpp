// The POP3 reply reader on its own: status lines, time stamps, listings and
// the conversion of a RETR reply into a mailbox message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retrieval/PopReplyReader.h"

using mirabox::PopReplyReader;

namespace {

// Feeds the reply (CR LF lines, terminator included) line by line.
std::string convert(const std::string& reply, PopReplyReader::State* state = nullptr, std::string* fields = nullptr) {
  // The separator function returns a fixed line, so the expected texts depend on no address or
  // date. What it was given goes to the caller through fields, as "[from][date]".
  PopReplyReader reader([fields](const std::string& from, const std::string& date) {
    if (fields) *fields = "[" + from + "][" + date + "]";
    return std::string("From sep\n");
  });
  std::string out;
  reader.begin(&out);
  size_t start = 0;
  // An empty reply never enters the loop; the caller then gets the state that begin() left.
  PopReplyReader::State s = reader.state();
  while (start < reply.size()) {
    size_t end = reply.find('\n', start);
    // The end is one past the line feed, so a line keeps its CR LF. A last piece without a line
    // feed is passed on as it is.
    end = end == std::string::npos ? reply.size() : end + 1;
    s = reader.addLine(std::string_view(reply).substr(start, end - start));
    start = end;
  }
  if (state) *state = s;
  return out;
}

}  // namespace

TEST(PopReplyReader, ConvertsARetrieveReplyIntoAMailboxMessage) {
  struct Case {
    const char* name;
    // A string rather than a character pointer, because the NUL row gives its length by hand; a
    // bare literal would end at its first NUL. That reply counts 5 + 4 + 3 + 2 + 3 = 17 bytes.
    std::string reply;
    std::string expected;
  } cases[] = {
      {"plain", "Subject: a\r\n\r\nbody\r\n.\r\n", "From sep\nSubject: a\n\nbody\n"},
      {"dot-stuffed lines lose one dot", "S: x\r\n\r\n..\r\n...x\r\n.y\r\n.\r\n", "From sep\nS: x\n\n.\n..x\ny\n"},
      {"From lines are escaped, others kept", "S: x\r\n\r\nFrom me\r\n>From you\r\nFromage\r\n.\r\n",
       "From sep\nS: x\n\n>From me\n>From you\nFromage\n"},
      {"a From line in the header is escaped too", "From someone Mon\r\nS: x\r\n\r\nb\r\n.\r\n",
       "From sep\n>From someone Mon\nS: x\n\nb\n"},
      {"header only, ended by the terminator", "S: x\r\n.\r\n", "From sep\nS: x\n\n"},
      {"empty header", "\r\nbody\r\n.\r\n", "From sep\n\nbody\n"},
      {"bare line feeds and lone carriage returns stay", "S: x\n\nx\ry\r\nz\n.\r\n", "From sep\nS: x\n\nx\ry\nz\n"},
      {"NUL and 0xff bytes pass", std::string("S: \0\xff\r\n\r\n\xff\0z\r\n.\r\n", 17),
       std::string("From sep\nS: \0\xff\n\n\xff\0z\n", 20)},
      {"an empty line ending the body is kept", "S: x\r\n\r\nb\r\n\r\n.\r\n", "From sep\nS: x\n\nb\n\n"},
  };
  for (const auto& c : cases) {
    PopReplyReader::State state;
    // The rows also fix the empty line after the header: when the terminator follows "S: x"
    // directly, the result is still "S: x\n\n".
    EXPECT_EQ(convert(c.reply, &state), c.expected) << c.name;
    EXPECT_EQ(state, PopReplyReader::State::Done) << c.name;
  }
}

TEST(PopReplyReader, GivesTheSeparatorTheUnfoldedFromAndDate) {
  std::string fields;
  // Field names match in upper or lower case, a folded value is joined with a single space
  // although the Date goes on after two, and the first From wins over the second.
  convert(
      "Received: x\r\nfrom: Ann\r\n <ann@example.org>\r\nDATE:\tMon, 1 Jan 2024\r\n  10:00:00 +0000\r\n"
      "From: second@example.org\r\n\r\n.\r\n",
      nullptr, &fields);
  EXPECT_EQ(fields, "[Ann <ann@example.org>][Mon, 1 Jan 2024 10:00:00 +0000]");
  // Without From and Date the function is still called, with two empty strings. Otherwise fields
  // would keep the text of the first conversion.
  convert("Subject: none\r\n\r\n.\r\n", nullptr, &fields);
  EXPECT_EQ(fields, "[][]");
}

TEST(PopReplyReader, AnEndlessHeaderFailsTheMessageButReadsToItsEnd) {
  PopReplyReader reader(nullptr);
  std::string out;
  reader.begin(&out);
  std::string line(1000, 'x');
  line = "X-Long: " + line + "\r\n";
  // A line has 8 + 1000 + 2 = 1010 bytes, and 1009 once its CR LF has become a line feed. The
  // division rounds down, so two more lines are sure to pass the limit.
  size_t lines = PopReplyReader::kMaximumHeaderLength / (line.size() - 1) + 2;
  for (size_t i = 0; i < lines; ++i) reader.addLine(line);
  EXPECT_EQ(reader.state(), PopReplyReader::State::Failed);
  EXPECT_FALSE(reader.error().empty());
  // The terminator does not turn a failed message into Done, and no part of the long header
  // reached the output.
  EXPECT_EQ(reader.addLine(".\r\n"), PopReplyReader::State::Failed);
  EXPECT_TRUE(out.empty());
}

TEST(PopReplyReader, FindsTheTimeStampInAnyAngleBracketedAddressForm) {
  struct Case {
    const char* greeting;
    const char* stamp;  // nullptr: none
  } cases[] = {
      {"+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n", "<1896.697170952@dbc.mtview.ca.us>"},
      {"+OK Dovecot ready. <2f1a.1.65d0c2e4.Ab+/9xYz=@mail.example>\r\n", "<2f1a.1.65d0c2e4.Ab+/9xYz=@mail.example>"},
      {"+OK <not a stamp> then <a_b!c@[127.0.0.1]>\r\n", "<a_b!c@[127.0.0.1]>"},
      {"+OK <x@y> <second@z>\r\n", "<x@y>"},
      {"+OK ready\r\n", nullptr},
      {"+OK <no-at-sign>\r\n", nullptr},
      {"+OK <unclosed@x\r\n", nullptr},
      {"+OK <@>\r\n", nullptr},
      {"+OK <a\x01@b>\r\n", nullptr},
  };
  for (const auto& c : cases) {
    auto stamp = PopReplyReader::timeStamp(c.greeting);
    // A string cannot be built from nullptr, hence the branch. The stamp is compared with its
    // angle brackets, since the APOP digest covers them too.
    if (c.stamp)
      EXPECT_EQ(stamp, std::optional<std::string>(c.stamp)) << c.greeting;
    else
      EXPECT_FALSE(stamp) << c.greeting << " gave " << *stamp;
  }
}

TEST(PopReplyReader, ReadsStatusAndListingLines) {
  EXPECT_TRUE(PopReplyReader::isAcceptable("+OK\r\n"));
  EXPECT_TRUE(PopReplyReader::isAcceptable("+OK 2 320\r\n"));
  EXPECT_FALSE(PopReplyReader::isAcceptable("-ERR no\r\n"));
  EXPECT_FALSE(PopReplyReader::isAcceptable("+O\r\n"));
  // The text after "-ERR " keeps its line end; a caller that shows it has to strip that.
  EXPECT_EQ(PopReplyReader::errorText("-ERR [AUTH] wrong\r\n"), "[AUTH] wrong\r\n");
  EXPECT_EQ(PopReplyReader::errorText("-ERR"), "");

  EXPECT_EQ(PopReplyReader::firstInteger("+OK 2 320\r\n"), std::optional<int>(2));
  EXPECT_EQ(PopReplyReader::firstInteger("+OK\r\n"), std::nullopt);
  // A number too large for an int is held at the largest int, whereas parseListingLine() below
  // refuses such a line.
  EXPECT_EQ(PopReplyReader::firstInteger("+OK 99999999999999999999\r\n"), std::optional<int>(2147483647));

  // A listing line needs a number from 1 up and a token after it. Leading blanks and a tab between
  // the two are accepted, and the token comes without the line end.
  struct Case {
    const char* line;
    bool ok;
    int number;
    const char* token;
  } cases[] = {
      {"1 whqtswO00WBw418f9t5JxYwZ\r\n", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
      {"12 345\r\n", true, 12, "345"},
      {"  3\t00000003a1b2\r\n", true, 3, "00000003a1b2"},
      {"0 x\r\n", false, 0, ""},
      {"x 1\r\n", false, 0, ""},
      {"4\r\n", false, 0, ""},
      {"4 \r\n", false, 0, ""},
      {"99999999999 x\r\n", false, 0, ""},
  };
  for (const auto& c : cases) {
    int number = 0;
    std::string_view token;
    EXPECT_EQ(PopReplyReader::parseListingLine(c.line, &number, &token), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(number, c.number) << c.line;
      EXPECT_EQ(token, c.token) << c.line;
    }
  }
  // The name is the first word in upper case, so callers can compare it without regard to the
  // server's spelling or to arguments such as "PLAIN LOGIN".
  EXPECT_EQ(PopReplyReader::capabilityName("pipelining\r\n"), "PIPELINING");
  EXPECT_EQ(PopReplyReader::capabilityName("SASL PLAIN LOGIN\r\n"), "SASL");
}
