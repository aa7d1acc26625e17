// Header: reading and changing fields, the flag lines, folding for files and
// the wire, decoded reading, the derived views and the notifications.
#include "message/Header.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

std::shared_ptr<Header> parse(const std::string& text) { return Header::headerWithString(text); }

// The key includes its colon, and something has to follow the colon on the line: "Subject:" alone
// has no key, but "A:b" has. A blank or a character such as U+2028 before the colon means the line
// is no field.
TEST(HeaderTest, KeyForString) {
  struct Case {
    const char* line;
    const char* key;
  } cases[] = {
      {"Subject: hi\n", "Subject:"}, {"Subject:\n", "Subject:"},   {"Subject:", ""},
      {"From me Tue Apr 28\n", ""},  {"No colon here\n", ""},       {"X Y: z\n", ""},
      {"\tcontinued: x\n", ""},      {"X-Weird\xE2\x80\xA8: x\n", ""}, {"A:b", "A:"},
  };
  for (const auto& c : cases) EXPECT_EQ(Header::keyForString(c.line), c.key) << c.line;
  // The length is given because a plain C string would end at the zero byte; the whole 9-byte line
  // must be seen and refused.
  EXPECT_EQ(Header::keyForString(std::string("Na\0me: x\n", 9)), "");
}

// The empty line may end in LF or CRLF. At the very start it leaves the header with no lines at
// all.
TEST(HeaderTest, ReadingStopsAtTheFirstEmptyLine) {
  struct Case {
    const char* text;
    size_t lines;
  } cases[] = {
      {"A: 1\nB: 2\n\nBody: no\n", 2},
      {"A: 1\r\nB: 2\r\n\r\nBody: no\r\n", 2},
      {"A: 1\nB: 2\n", 2},
      {"A: 1\nB: 2", 2},
      {"\nA: 1\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text)->lines().size(), c.lines) << c.text;
  // An unterminated last line gets its line feed, so stored lines end alike.
  EXPECT_EQ(parse("A: 1\nB: 2")->lines().back(), "B: 2\n");
}

// Continuation lines are joined with one blank in place of their indentation, and the final line
// feed stays. Repeated fields are joined with commas as long as they stand next to each other.
TEST(HeaderTest, FieldsJoinContinuationsAndRepeats) {
  auto h = parse("To: a@x\nTo: b@y\nSubject: one\n  two\n\tthree\nCc: c@z\nTo: d@w\n");
  EXPECT_EQ(h->subject(), "one two three\n");
  // Gathering stops at the first other field: the last To: is not reached.
  EXPECT_EQ(h->to(), "a@x,  b@y\n");
  size_t index = 0;
  // The case of the key is ignored, and the text comes back with the key as it is stored.
  EXPECT_EQ(h->stringForKey("cc:", &index), "Cc: c@z\n");
  // The index counts stored lines, not fields: two To: lines, then Subject: with two
  // continuations, put Cc: at 5.
  EXPECT_EQ(index, 5u);
  EXPECT_FALSE(h->stringForKey("Bcc:", &index));
  // A failed search overwrites the index left by the one before.
  EXPECT_EQ(index, kNotFound);
  // One entry per field in the order of the lines: repeats stay, continuation lines have none.
  EXPECT_EQ(h->headerKeys(), (std::vector<std::string>{"To:", "To:", "Subject:", "Cc:", "To:"}));
}

// Setters replace a field where it stands, append one that is missing and remove it for nullopt.
// The steps build on each other, and the bounds in the last message depend on all of them.
TEST(HeaderTest, ChangingFields) {
  auto h = parse("Subject: old\n  folded\nFrom: a@x\n");
  // The continuation line belongs to the old value and goes with it.
  h->setSubject("new");
  EXPECT_EQ(h->lines(), (std::vector<std::string>{"Subject: new\n", "From: a@x\n"}));
  // The mailbox "From " line has no colon and belongs at the front; setting it again replaces it.
  h->setMailFrom("me Tue Apr 28 23:11:01 1998");
  EXPECT_EQ(h->lines().front(), "From me Tue Apr 28 23:11:01 1998\n");
  h->setMailFrom("again");
  EXPECT_EQ(h->lines().front(), "From again\n");
  h->setTo("b@y");
  EXPECT_EQ(h->lines().back(), "To: b@y\n");
  h->setSubject(std::nullopt);
  EXPECT_FALSE(h->subject());
  h->addOther("");
  // A bare line end adds nothing. Stored, it would be an empty line, which ends a header.
  h->addOther("\r\n");
  h->addOther("X-A: 1");
  EXPECT_EQ(h->lines().back(), "X-A: 1\n");
  h->prependOther("X-B: 2\n");
  EXPECT_EQ(h->lines().front(), "X-B: 2\n");
  h->removeKey("x-a:");
  EXPECT_FALSE(h->stringForKey("X-A:"));
  EXPECT_THROW(h->removeStringAtIndex(99), tq::TQException);
  try {
    // Four lines are left: X-B:, the "From " line, From: and To:. Subject: and X-A: were removed,
    // so a 5 here would mean that a blank line was stored or the "From " line doubled.
    h->replaceStringAtIndexWithString(7, "X: y\n");
    FAIL();
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kRangeException);
    EXPECT_EQ(e.reason(), "Index (7) is beyond the header bounds (4)");
  }
}

// Status: holds R and O packed to the left and filled up to two characters, so "RO" becomes "O "
// when R goes. Marking a message read also marks it opened. The deleted flag is kept apart, in
// X-Status:.
TEST(HeaderTest, Flags) {
  auto h = parse("From: a@x\n");
  EXPECT_FALSE(h->isRead());
  h->setRead(true);
  EXPECT_EQ(h->status(), "RO\n");
  h->setRead(false);
  EXPECT_EQ(h->status(), "O \n");
  h->setOpened(false);
  // With both flags off the line stays, with two blanks for its value after the one that follows
  // the colon.
  EXPECT_EQ(h->stringForKey("Status:"), "Status:   \n");
  EXPECT_FALSE(h->isRead());
  EXPECT_FALSE(h->isOpened());
  h->setOpened(true);
  EXPECT_EQ(h->status(), "O \n");
  h->setDeleted(true);
  EXPECT_TRUE(h->isDeleted());
  EXPECT_EQ(h->xStatus(), "D \n");
  // Flag letters are read in either case.
  EXPECT_EQ(parse("Status: ro\n")->isRead(), true);
}

// A request is either a Return-Receipt-To: field or the mark ".RR)" at the end of a Received:
// line. Clearing takes away both forms, the field together with its continuation line.
TEST(HeaderTest, ReadReceipts) {
  auto h = parse("From: a@x\nReturn-Receipt-To: a@x\n  (folded)\n");
  EXPECT_TRUE(h->isReadReceipt());
  h->setReadReceipt(false);
  EXPECT_EQ(h->lines(), (std::vector<std::string>{"From: a@x\n"}));
  h->setReadReceipt(true);
  EXPECT_TRUE(tq::hasPrefix(h->lines().back(), "Received: by NeXT.Mailer (Mirabox."));
  EXPECT_TRUE(tq::hasSuffix(h->lines().back(), ".RR)\n"));
  EXPECT_TRUE(h->isReadReceipt());
  h->setReadReceipt(false);
  EXPECT_EQ(h->lines().back().find(".RR)"), std::string::npos);
  EXPECT_FALSE(h->isReadReceipt());
  // The order matters: the message has to be read before the receipt is asked for again.
  h->setRead(true);
  h->setReadReceipt(true);
  EXPECT_FALSE(h->isReadReceipt());  // read messages owe no receipt
}

// Blanks between two adjacent encoded words vanish, even across a fold, but those next to plain
// text stay. An unknown charset is read as unlabeled text, while an unknown encoding or a word
// without an end is left as it stands. A decoded line feed becomes a blank.
TEST(HeaderTest, DecodedFields) {
  struct Case {
    const char* line;
    const char* decoded;
  } cases[] = {
      {"Subject: plain text\n", "plain text"},
      {"Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n", "Grüße"},
      {"Subject: =?iso-8859-1?q?caf=E9_au_lait?=\n", "café au lait"},
      {"Subject: =?UTF-8?Q?a?= =?UTF-8?Q?b?=\n", "ab"},
      {"Subject: =?UTF-8?Q?a?=\n  =?UTF-8?Q?b?=\n", "ab"},
      {"Subject: =?UTF-8?Q?a?= plain =?UTF-8?Q?b?=\n", "a plain b"},
      // A character split between two adjacent words survives.
      {"Subject: =?UTF-8?B?w6k=?= =?UTF-8?B?w6k=?=\n", "éé"},
      {"Subject: =?utf-8?q?=C3?= =?utf-8?q?=A9?=\n", "é"},
      {"Subject: =?UTF-8*en?Q?lang?=\n", "lang"},
      {"Subject: =?KOI8-R?B?8NLJ18XU?=\n", "Привет"},
      {"Subject: =?x-unknown?Q?abc?=\n", "abc"},
      {"Subject: =?UTF-8?X?abc?=\n", "=?UTF-8?X?abc?="},
      {"Subject: =?UTF-8?Q?no end\n", "=?UTF-8?Q?no end"},
      {"Subject: =?UTF-8?Q?line=0Abreak?=\n", "line break"},
      {"Subject: caf\xE9\n", "café"},  // unlabeled 8-bit: windows-1252
      {"Subject: \xE2\x82\xAC 5\n", "€ 5"},
      // False starts before real words: each start is judged on its own.
      // (a word's text runs to the first "?=" and holds no blank).
      {"Subject: =?x?q?a =?x?q?b=?UTF-8?Q?c?= =?UTF-8?Q?d?=\n", "=?x?q?a b=?UTF-8?Q?cd"},
      {"Subject: =?x?q?a=?x?q?b c?= =?UTF-8?Q?d?=\n", "=?x?q?a=?x?q?b c?= d"},
  };
  // The bytes of adjacent words are joined before the charset is applied: C3 alone is not valid
  // UTF-8, but C3 from one word and A9 from the next make one character. Unlike subject(), the
  // result has no line feed at its end.
  for (const auto& c : cases) EXPECT_EQ(parse(c.line)->decodedStringForKey("Subject:"), c.decoded) << c.line;
  auto h = parse("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n");
  EXPECT_EQ(h->lines().front(), "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n");  // stored as it came
}

// The name before "<" is shown without its quotes but with the blank that follows it, hence "Jane
// Doe ". With no name the address is shown without brackets, and a tab turns into a blank.
TEST(HeaderTest, DisplayFrom) {
  struct Case {
    const char* from;
    const char* shown;
  } cases[] = {
      {"From: <a@example.com>\n", "a@example.com"},
      {"From: \"Jane Doe\" <jane@example.com>\n", "Jane Doe "},
      {"From: plain@example.com\n", "plain@example.com"},
      {"From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.com>\n", "Jürgen "},
      {"From: Tab\there <t@x>\n", "Tab here "},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.from)->displayFrom(), c.shown) << c.from;
  EXPECT_FALSE(parse("To: x\n")->displayFrom());
  std::string longName(100, 'x');
  // 100 letters are cut to 79.
  EXPECT_EQ(parse("From: " + longName + " <a@b>\n")->displayFrom()->size(), 79u);
}

// Repeated reply marks are taken off in any case along with the blanks after them, and a reply
// gets exactly one back.
TEST(HeaderTest, ResponsesAndReplySubjects) {
  auto h = parse("Subject: Re: RE:  word\nDate: Tue, 28 Apr 98 23:11:01 -0500\n");
  EXPECT_TRUE(h->isResponse());
  EXPECT_EQ(h->subjectWithoutResponse(), "word\n");
  EXPECT_EQ(h->replyToSubject(), "Re: word\n");
  // Without a blank after the colon, "Re:" is part of the subject.
  EXPECT_EQ(parse("Subject: Re:word\n")->subjectWithoutResponse(), "Re:word\n");
  // Nothing is left after the mark, so the date stands in for the subject; with no date either, a
  // question mark does.
  EXPECT_EQ(parse("Subject: Re: \nDate: Tue, 28 Apr 98\n")->replyToSubject(), "Re: Your message of Tue, 28 Apr 98");
  EXPECT_EQ(parse("From: a\n")->replyToSubject(), "Re: Your message of ?");
}

TEST(HeaderTest, DatesAndSorting) {
  // displayDate() and dateStringWithTime() give local time, so the zone is fixed for this test;
  // tzset() makes the C library take it up.
  setenv("TZ", "UTC", 1);
  tzset();
  auto older = parse("Date: Tue, 28 Apr 98 23:11:01 -0500\nSubject: =?UTF-8?Q?b?=\n");
  auto newer = parse("Date: Thu, 31 Dec 2026 04:24:21 +0000\nSubject: Re: a\n");
  auto undated = parse("Date: not a date\nSubject: c\n");
  // The two-digit year is read as 1998. 23:11:01 at -0500 is 04:11:01 UTC on the next day, which
  // is why the date shown below is Apr 29.
  EXPECT_EQ(older->calendarDate(), 893823061);
  EXPECT_EQ(newer->calendarDate(), 1798691061);
  EXPECT_FALSE(undated->calendarDate());
  EXPECT_EQ(undated->displayDate(), "");
  EXPECT_EQ(older->displayDate(), "Apr 29");
  EXPECT_EQ(older->compareByDate(*newer), ComparisonResult::Ascending);
  EXPECT_EQ(newer->compareByDate(*older), ComparisonResult::Descending);
  // A header without a usable date sorts before any dated one, in both directions of the
  // comparison.
  EXPECT_EQ(undated->compareByDate(*older), ComparisonResult::Ascending);
  EXPECT_EQ(older->compareByDate(*undated), ComparisonResult::Descending);
  // Decoded and without "Re: ": "a" < "b".
  EXPECT_EQ(newer->compareBySubject(*older), ComparisonResult::Ascending);
  older->setSize(10);
  newer->setSize(20);
  EXPECT_EQ(newer->compareBySize(*older), ComparisonResult::Ascending);  // larger first
  EXPECT_EQ(Header::dateStringWithTime(1798691061), "Thu, 31 Dec 2026 04:24:21 +0000");
  // The zone belongs to the whole process, so it must not stay set for the tests that follow.
  unsetenv("TZ");
  tzset();
}

TEST(HeaderTest, FoldingAndWireForm) {
  std::string words;
  // Thirty words are far more than one line holds, so the field has to be folded.
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  auto h = parse("Subject: " + words + "\nTo: a@x\n  b@y\n");
  std::string wire = h->transmissionString();
  EXPECT_TRUE(tq::hasSuffix(wire, "To: a@x b@y\r\n\r\n"));
  size_t start = 0;
  while (start < wire.size()) {
    size_t end = wire.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    // The length is taken without the CRLF, which the limit of 78 does not count.
    EXPECT_LE(end - start, 78u) << wire.substr(start, end - start);  // RFC 5322's recommended limit
    start = end + 2;
  }
  // The first line feed in the text must be the one of the first CRLF, so no bare one comes before
  // it.
  EXPECT_EQ(wire.find('\n'), wire.find("\r\n") + 1);
  std::string file = h->description();
  EXPECT_EQ(file.find('\r'), std::string::npos);
  EXPECT_TRUE(tq::hasSuffix(file, "To: a@x b@y\n\n"));
  // An empty header still sends the empty line that separates it from the body.
  EXPECT_EQ(Header().transmissionString(), "\r\n");
  EXPECT_EQ(Header().descriptionWithNewline(true), "\n");
  // A word longer than the line stays whole; a fold goes before the blank
  // that was there, which stays a blank (never a tab).
  std::string longWord(100, 'z');
  EXPECT_EQ(Header::RFC822MultilineHeaderString("X: " + longWord + " tail"), "X: " + longWord + "\n tail");
  EXPECT_EQ(Header::RFC822MultilineHeaderString("X: " + longWord + "\ttail"), "X: " + longWord + "\n\ttail");
  EXPECT_EQ(Header::RFC822MultilineHeaderString("X: " + longWord + "  two"), "X: " + longWord + "\n  two");
  EXPECT_EQ(Header::RFC822CompliantHeaderString("X: short\n"), "X: short\n");
}

TEST(HeaderTest, Wrapping) {
  std::string rest;
  size_t actual = 0;
  // Position 7 falls inside "world", so the break moves back to the blank at 5. actual is the
  // index of the last character kept, 4, and the rest keeps its leading blank.
  EXPECT_EQ(Header::linewrappedStringUpToIndex("hello world again", 7, &actual, &rest), "hello");
  EXPECT_EQ(actual, 4u);
  EXPECT_EQ(rest, " world again");
  // Position 4 is the last letter of "hello" and a blank follows, so the word is already whole.
  EXPECT_EQ(Header::linewrappedStringUpToIndex("hello world", 4, &actual, &rest), "hello");
  EXPECT_EQ(Header::linewrappedStringUpToIndex("short", 10, &actual, &rest), "short");
  EXPECT_EQ(rest, "");
}

TEST(HeaderTest, ConstructionAndCopies) {
  tq::PlistValue::Dictionary fields{{"To", tq::PlistValue::Array{"a@x", "b@y"}}, {"Subject", "hi"}};
  auto h = Header::headerWithDictionary(fields);
  // The fields come out sorted by key, not in the order given, and an array becomes one line with
  // commas.
  EXPECT_EQ(h->lines(), (std::vector<std::string>{"Subject: hi\n", "To: a@x, b@y\n"}));
  // Raw data has no form as header text, so it is refused.
  EXPECT_THROW(Header::headerWithDictionary({{"X", tq::PlistValue::data("bytes")}}), tq::TQException);
  h->setSize(42);
  h->setIndex(7);
  h->setBCC("secret@x");
  auto c = h->copy();
  EXPECT_EQ(c->lines(), h->lines());
  EXPECT_EQ(c->size(), 42u);
  // Size and lines go with the copy, but its index starts again at 0.
  EXPECT_EQ(c->index(), 0u);
  EXPECT_EQ(c->bcc(), "");
  EXPECT_TRUE(parse("Content-Type: multipart/mixed\n")->isMIME());
  EXPECT_FALSE(parse("Content-Type: TEXT/PLAIN\n")->isMIME());
  EXPECT_TRUE(parse("Next-Attachment: x\n")->isNeXTmail());
  // Two calls in a row must differ even within the same second.
  EXPECT_NE(Header::generateMessageID(), Header::generateMessageID());
  EXPECT_TRUE(tq::hasPrefix(Header::defaultMailFrom(), "From "));
  EXPECT_TRUE(tq::hasSuffix(Header::defaultMailFrom(), "\n"));
}

// Changes are queued and merged, so observers hear of them when the queue is flushed, once for
// however many setters ran.
TEST(HeaderTest, ChangesAreAnnouncedOnceAPass) {
  // Changes queued by earlier tests name headers that are gone; one of them
  // may have had the address this header gets.
  tq::NotificationQueue::defaultQueue().flush();
  auto h = parse("Status: O\n");
  int seen = 0;
  // Only its address is used, as the key for registering and removing the observer.
  int observer;
  tq::NotificationCenter::defaultCenter().addObserver(&observer, kHeaderUpdatedNotification, h.get(),
                                                      [&](const tq::Notification&) { ++seen; });
  tq::NotificationQueue::defaultQueue().flush();
  EXPECT_EQ(seen, 0);  // building the header announces nothing
  // Three changes before one flush make one notification.
  h->setRead(true);
  h->setDeleted(true);
  h->setSize(3);
  tq::NotificationQueue::defaultQueue().flush();
  EXPECT_EQ(seen, 1);
  h->setRead(true);  // already read: no change
  tq::NotificationQueue::defaultQueue().flush();
  EXPECT_EQ(seen, 1);
  // The callback refers to seen and is registered under a local's address, so it has to go before
  // this body returns; there is no fixture to do it.
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
}

}  // namespace
}  // namespace mirabox
