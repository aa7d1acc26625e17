// The file formats of the mail store without a repository: finding the
// messages of an mbox text (in memory and over reads of every size), the
// table-of-contents layouts byte for byte, and the record values read from
// header bytes against the Header getters.
#include <gtest/gtest.h>

#include <random>

#include "message/Header.h"
#include "store/HeaderSummary.h"
#include "store/MboxScanner.h"
#include "store/StoreTestSupport.h"
#include "store/TableOfContents.h"

namespace mirabox {
namespace {

// What a scan reports for one message, in a form that compares whole. The header is a string of
// its own, so results stay usable after the scan has returned, whatever the view given to the
// callback pointed at.
struct Found {
  uint64_t start, body;
  std::string header;
  bool operator==(const Found&) const = default;
};

// The in-memory scan. Its results are checked against offsets worked out by hand, and then serve
// as the reference for the scans of a file.
std::vector<Found> scanText(std::string_view text) {
  std::vector<Found> out;
  MboxScanner::scanBytes(text, 0, [&](const MboxScanner::MessageBounds& b, std::string_view h, bool) {
    out.push_back({b.start, b.bodyOffset, std::string(h)});
  });
  return out;
}

// Scans the same way through a descriptor, with readSize setting how much is read at a time, so
// that lines and separators can be made to fall across two reads.
std::vector<Found> scanPath(const std::string& path, size_t readSize) {
  std::vector<Found> out;
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st;
  ::fstat(fd, &st);
  std::string reason;
  // EXPECT and not ASSERT: a fatal assertion can't be used in a function that returns a value, and
  // going on lets the descriptor be closed.
  EXPECT_TRUE(MboxScanner::scanFile(
      fd, 0, static_cast<uint64_t>(st.st_size),
      [&](const MboxScanner::MessageBounds& b, std::string_view h, bool) {
        out.push_back({b.start, b.bodyOffset, std::string(h)});
      },
      &reason, readSize));
  ::close(fd);
  return out;
}

// Offsets can be counted by hand. In the 32-byte case "From a", the subject line and the empty
// line take 7 + 11 + 1 bytes, so the body starts at 19; "body" and its line feed lead to the next
// message at 24. That message's body offset is 32, the end of the text, because its body is empty.
TEST(MboxScannerTest, FindsMessagesAsTheFormatSays) {
  struct Case {
    const char* name;
    std::string text;
    // The header text includes the From line but not the empty line after it. A header cut short
    // by another From line or by the end of the text has its body offset right there, as in the
    // two cases that give 12.
    std::vector<Found> expected;
  } cases[] = {
      {"empty", "", {}},
      {"two messages, 32 bytes", "From a\nSubject: x\n\nbody\nFrom b\n\n",
       {{0, 19, "From a\nSubject: x\n"}, {24, 32, "From b\n"}}},
      {"text before the first separator", "junk\nmore\nFrom a\nA: 1\n\nb\n", {{10, 23, "From a\nA: 1\n"}}},
      {"a From line inside a header starts the next message", "From a\nA: 1\nFrom b\nB: 2\n\nx\n",
       {{0, 12, "From a\nA: 1\n"}, {12, 25, "From b\nB: 2\n"}}},
      {"a header open at the end", "From a\nA: 1\n", {{0, 12, "From a\nA: 1\n"}}},
      {"the end without a line feed", "From a\n\nbody", {{0, 8, "From a\n"}}},
      {"CR LF empty line ends the header", "From a\r\nA: 1\r\n\r\nbody\r\n", {{0, 16, "From a\r\nA: 1\r\n"}}},
      {"a body's first line may start a message", "From a\n\nFrom b\n\n", {{0, 8, "From a\n"}, {8, 16, "From b\n"}}},
      {">From and From without space do not", "From a\n\n>From x\nFromage\nFrom\n", {{0, 8, "From a\n"}}},
      {"only text", "no messages here\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scanText(c.text), c.expected) << c.name;
}

// Builds one text with the awkward shapes mixed together and requires the file scan to agree with
// the in-memory scan at each read size. The fixed seed gives the same text on every run.
TEST(MboxScannerTest, ReadsOfEverySizeFindTheSame) {
  std::mt19937_64 rng(7);
  std::string text = "preamble\n";
  for (int i = 0; i < 60; ++i) {
    text += "From sender" + std::to_string(i) + " Mon Jan  1 00:00:00 2024\n";
    text += "Subject: " + std::string(rng() % 90, 'S') + "\n";
    // Starts a message of its own, since a From line counts even before the empty line that ends a
    // header.
    if (i % 7 == 0) text += "From inside the header\n";
    if (i % 5 == 0) text += std::string(200 + rng() % 300, 'L') + "\n";  // longer than the reads
    text += i % 3 ? "\n" : "\r\n";
    for (int l = 0; l < static_cast<int>(rng() % 6); ++l) text += "line " + std::string(rng() % 120, 'b') + "\n";
    if (i % 11 == 0) text += "From body line\n";
  }
  // Ends inside a header, in a line without its line feed, so the scan has to report the last
  // message when the input runs out.
  text += "From last\nNo-End: true";
  std::string path = test::freshDirectory("scan") + "/mbox";
  test::writeFile(path, text);
  auto expected = scanText(text);
  // The senders alone give 60 messages. The From lines inside headers add 9, those in bodies 6 and
  // the last one 1, which makes 76; more than 60 shows that the extra ones were seen.
  ASSERT_GT(expected.size(), 60u);
  // The small sizes split lines at many different places, and the 200-byte lines outgrow several
  // of them. The largest, 1 MiB, takes the whole text in one read.
  for (size_t size : {8, 9, 13, 31, 64, 127, 1000, 1 << 20}) EXPECT_EQ(scanPath(path, size), expected) << size;
}

TEST(MboxScannerTest, KnowsAFromLine) {
  std::string path = test::freshDirectory("from") + "/mbox";
  // The lines start at bytes 0, 7, 8 and 17, and the file is 24 bytes long.
  test::writeFile(path, "From a\n\nx From b\nFrom c\n");
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_TRUE(MboxScanner::startsFromLine(fd, 0));
  // The bytes at 10 do read "From b", so the answer must depend on the byte before, here a space.
  EXPECT_FALSE(MboxScanner::startsFromLine(fd, 10));  // "From b" not at a line start
  EXPECT_TRUE(MboxScanner::startsFromLine(fd, 17));
  EXPECT_FALSE(MboxScanner::startsFromLine(fd, 8));
  // Past the end of the file the answer is a plain false.
  EXPECT_FALSE(MboxScanner::startsFromLine(fd, 100));
  ::close(fd);
}

TEST(TableOfContentsTest, TheShortLayoutByteForByte) {
  TableOfContents::Record r;
  r.messageOffset = 0x11223344;
  r.bodyOffset = 0x11223355;
  r.messageEndOffset = 0x11224000;
  // This is the end offset less the start offset: 0x11224000 - 0x11223344 = 0xCBC.
  r.virtualSize = 0xCBC;
  r.status = TableOfContents::kRead | TableOfContents::kMIME;
  r.date = 0xF0000000;  // past 2038: kept as an unsigned value
  // Both texts are longer than their room, 60 bytes for 40 here and 200 for 128 in the subject, so
  // the cuts are tested along with the layout.
  r.from = std::string(60, 'f');
  r.subject = std::string(200, 's');
  std::string raw = TableOfContents::encodeRecord(TableOfContents::k32Bit, r);
  ASSERT_EQ(raw.size(), 200u);
  EXPECT_EQ(raw.substr(0, 4), "\xBE\xBA\xFE\xCA");
  // Numbers are stored with the low byte first, whatever the byte order of the machine.
  EXPECT_EQ(raw.substr(4, 4), "\x44\x33\x22\x11");
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first one.
  EXPECT_EQ(raw.substr(20, 4), std::string("\x05\0\0\0", 4));
  EXPECT_EQ(raw.substr(24, 4), std::string("\0\0\0\xF0", 4));
  EXPECT_EQ(raw.substr(28, 40), std::string(40, 'f'));
  // The sender's room is bytes 28 to 67, and a zero byte follows even when the text fills it. The
  // subject then takes 69 to 196, and three zero bytes bring the record to 200.
  EXPECT_EQ(raw[68], '\0');
  EXPECT_EQ(raw.substr(69, 128), std::string(128, 's'));
  EXPECT_EQ(raw.substr(197, 3), std::string(3, '\0'));
  auto back = TableOfContents::decodeRecord(TableOfContents::k32Bit, raw);
  ASSERT_TRUE(back);
  // Read as a signed 32-bit number this date would come back as -268435456.
  EXPECT_EQ(back->date, 0xF0000000ll);
  EXPECT_EQ(back->from, std::string(40, 'f'));
  EXPECT_EQ(back->subject, std::string(128, 's'));
  EXPECT_EQ(back->messageEndOffset, 0x11224000u);

  // The short header is 12 bytes: four that mark the layout, then the record count and the mailbox
  // time, four bytes each.
  std::string header = TableOfContents::encodeHeader({TableOfContents::k32Bit, 2, 0xFFFFFFF0u});
  EXPECT_EQ(header, std::string("\xA8\xD0\x0E\x00\x02\0\0\0\xF0\xFF\xFF\xFF", 12));
  auto read = TableOfContents::readHeader(header);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mailboxTime, 0xFFFFFFF0u);  // not negative
}

TEST(TableOfContentsTest, TheLongLayoutKeepsOffsetsPast4GiB) {
  TableOfContents::Record r;
  r.messageOffset = 0x123456789ull;
  r.bodyOffset = 0x1234567A0ull;
  r.messageEndOffset = 0x200000000ull;
  // The offsets need more than 32 bits, so a field cut to four bytes would not survive the round
  // trip below.
  r.virtualSize = r.messageEndOffset - r.messageOffset;
  r.date = 4102444800;  // 2100
  r.from = "a@b\n";
  std::string raw = TableOfContents::encodeRecord(TableOfContents::k64Bit, r);
  ASSERT_EQ(raw.size(), 224u);
  EXPECT_EQ(raw.substr(0, 4), std::string("\x64\x00\xFE\xCA", 4));
  auto back = TableOfContents::decodeRecord(TableOfContents::k64Bit, raw);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->messageOffset, r.messageOffset);
  EXPECT_EQ(back->messageEndOffset, r.messageEndOffset);
  EXPECT_EQ(back->date, r.date);
  // The line feed comes back too: a record's text is stored as given, and tidying it is left to
  // whoever fills the record.
  EXPECT_EQ(back->from, "a@b\n");
  // The length is right for a short record, so the refusal has to come from the content, which
  // begins with the other layout's mark.
  EXPECT_FALSE(TableOfContents::decodeRecord(TableOfContents::k32Bit, raw.substr(0, 200)));
  // The boundary is exact: a mailbox of 0xFFFFFFFF bytes still gets the short layout, and one byte
  // more gets the long one.
  EXPECT_EQ(TableOfContents::layoutForMailboxSize(0xFFFFFFFFull), TableOfContents::k32Bit);
  EXPECT_EQ(TableOfContents::layoutForMailboxSize(0x100000000ull), TableOfContents::k64Bit);
  // Cut to 32 bits this time would read back as 1.
  std::string header = TableOfContents::encodeHeader({TableOfContents::k64Bit, 1, 0x1'0000'0001ull});
  EXPECT_EQ(header.size(), 16u);
  EXPECT_EQ(TableOfContents::readHeader(header)->mailboxTime, 0x1'0000'0001ull);
}

TEST(TableOfContentsTest, ParseRefusesWhatDoesNotHold) {
  // Makes a short record from its three offsets alone; the other fields keep their defaults.
  auto record = [](uint64_t start, uint64_t body, uint64_t end) {
    TableOfContents::Record r;
    r.messageOffset = start;
    r.bodyOffset = body;
    r.messageEndOffset = end;
    return TableOfContents::encodeRecord(TableOfContents::k32Bit, r);
  };
  std::string good = TableOfContents::encodeHeader({TableOfContents::k32Bit, 2, 5}) + record(0, 10, 20) +
                     record(20, 30, 40);
  // 12 bytes of header and two records of 200, so record 0 starts at byte 12 and record 1 at 212.
  // The damaged copies below rely on these positions.
  ASSERT_EQ(good.size(), 412u);
  // Both out parameters may be null when the caller wants only the answer.
  auto parsed = TableOfContents::parse(good, nullptr, nullptr);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->endOffset(), 40u);
  EXPECT_EQ(parsed->firstOffset(), 0u);

  std::string wrongMagic = good;
  wrongMagic[212] = 'X';
  // Record 0 ends at 20 and record 1 starts at 21. Each message must begin exactly where the one
  // before it ends.
  std::string gap = TableOfContents::encodeHeader({TableOfContents::k32Bit, 2, 5}) + record(0, 10, 20) +
                    record(21, 30, 40);
  // The body offset 5 lies before the message's own start at 10.
  std::string backwards = TableOfContents::encodeHeader({TableOfContents::k32Bit, 1, 5}) + record(10, 5, 20);
  struct Case {
    const char* name;
    std::string bytes;
    // Index of the first record that does not hold. It is 0 when the header itself is at fault,
    // and equals the count, here 2, when bytes follow the last record.
    size_t badRecord;
  } cases[] = {
      {"short header", good.substr(0, 11), 0},
      {"unknown magic", "\x01\x02\x03\x04" + good.substr(4), 0},
      {"ends inside record 1", good.substr(0, 300), 1},
      {"more than its count", good + std::string(200, '\0'), 2},
      {"wrong magic in record 1", wrongMagic, 1},
      {"records that do not meet", gap, 1},
      {"offsets out of order", backwards, 0},
  };
  for (const auto& c : cases) {
    std::string reason;
    // A value that no case expects, so a parse that failed without setting it would be noticed.
    size_t bad = 99;
    EXPECT_FALSE(TableOfContents::parse(c.bytes, &reason, &bad)) << c.name;
    EXPECT_EQ(bad, c.badRecord) << c.name;
    EXPECT_FALSE(reason.empty()) << c.name;
  }
}

// The bytes reader must answer what a Header made of the same text answers.
TEST(HeaderSummaryTest, AgreesWithTheHeaderGetters) {
  // No expected values are written down; the two readers only have to agree. The texts therefore
  // lean on odd input: repeated and folded fields, names and flags in other cases, CR LF, empty
  // values, and headers that end without a line feed.
  const char* texts[] = {
      "From a\nFrom: Ann <ann@example.org>\nSubject: Hello\nDate: Tue, 2 Jan 2024 10:00:00 +0100\n",
      "From a\nsubject:   folded\n   over\n\tthree lines\nFROM: x@y\n",
      "From a\nSubject: one\nSubject: two\nX: 1\nSubject: three\n",
      "From a\nStatus: RO\nX-Status: D \nContent-Type: multipart/mixed; boundary=x\n",
      "From a\nStatus: O\nContent-Type: TEXT/PLAIN\nContent-Type: image/png\nReturn-Receipt-To: a@b\n",
      "From a\nReceived: by NeXT.Mailer (1.0.RR)\nNext-Attachment: .tar\n",
      "From a\nStatus: r\nReturn-Receipt-To: a@b\nX-Status: d\n",
      "From a\nSubject:\nFrom:\t\nDate: garbage\n",
      "From a\nSubject: last line without end",
      "From a\nSubject: \xE2\x80\xA8 x\n \xE2\x80\xA9y\n",
      "From a\r\nSubject: crlf\r\n continued\r\nFrom: c@d\r\n",
      "From a\n",
      "",
      "From a\r\nStatus: =O\r X\r\n\r",  // a last line of white space without its line feed
      "From a\nSubject: x\n \t",
  };
  for (const char* text : texts) {
    auto header = Header::headerWithString(text);
    for (const char* key : {"From:", "Subject:", "Date:", "Status:", "X-Status:"})
      EXPECT_EQ(HeaderSummary::fieldValue(text, key), header->substringForKey(key)) << text << key;
    // The size is set by hand to the same number that the bytes reader is given, so that both
    // records describe a message of equal size.
    header->setSize(1234);
    auto fromHeader = HeaderSummary::recordForHeader(*header);
    auto fromText = HeaderSummary::recordForHeaderText(text, 1234);
    EXPECT_EQ(fromText.status, fromHeader.status) << text;
    EXPECT_EQ(fromText.date, fromHeader.date) << text;
    EXPECT_EQ(fromText.from, fromHeader.from) << text;
    EXPECT_EQ(fromText.subject, fromHeader.subject) << text;
    EXPECT_EQ(fromText.virtualSize, 1234u);
  }
  // The values are already cut to 128 and 40 bytes here, the room of a table record, before
  // anything is encoded.
  auto r = HeaderSummary::recordForHeaderText("From a\nSubject: " + std::string(200, 'x') + "\nFrom: " +
                                                  std::string(50, 'y') + "\n",
                                              10);
  EXPECT_EQ(r.subject.size(), 128u);
  EXPECT_EQ(r.from.size(), 40u);
}

// A record's texts: decoded first, then cut to the room at a character, so
// that neither an encoded word nor a character is split.
TEST(HeaderSummaryTest, RecordTextsAreDecodedThenCutAtACharacter) {
  // Characters of two, three and four bytes in UTF-8, used to put the limit inside a character.
  const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
  struct Case {
    const char* name;
    std::string stored;
    // Counted in bytes, not characters: 38 letters and a two-byte character fill 40 exactly, while
    // 38 letters and a three-byte one would need 41, so the whole character is dropped.
    size_t limit;
    std::string record;
  } cases[] = {
      {"plain, with its line feed", "Ann <ann@example.org>\n", 40, "Ann <ann@example.org>"},
      {"folded", "one\n two\n", 40, "one two"},
      {"an encoded word longer than the room", "=?utf-8?q?" + std::string(60, 'a') + "?=", 40, std::string(40, 'a')},
      {"a two-byte character across the limit", std::string(39, 'a') + e, 40, std::string(39, 'a')},
      {"a three-byte character across the limit", std::string(38, 'a') + euro, 40, std::string(38, 'a')},
      {"a four-byte character across the limit", std::string(37, 'a') + clef + "b", 40, std::string(37, 'a')},
      {"a character that fits exactly", std::string(38, 'a') + e + "b", 40, std::string(38, 'a') + e},
      {"windows-1252 read as such", "caf\xe9", 40, "caf" + e},
      {"control characters are spaces",
       "a\tb\x01"
       "c",
       40, "a b c"},
      {"only the start of a huge value is read", std::string(8 << 20, 'x'), 128, std::string(128, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderSummary::recordText(c.stored, c.limit), c.record) << c.name;
  // The text has 4 bytes and a limit of 3 falls inside the last character, so the cut moves back
  // to 2.
  EXPECT_EQ(TableOfContents::cutAtCharacter("ab" + e, 3), "ab");
  EXPECT_EQ(TableOfContents::cutAtCharacter("\x80\x80\x80\x80\x80", 2), "\x80\x80");  // not UTF-8: cut at the limit
  // A record is written cut at a character too.
  TableOfContents::Record r;
  // 39 + 2 = 41 bytes for a room of 40. Cut at the limit, the record would end in half a
  // character; encodeRecord has to drop it even though this text did not pass through recordText.
  r.from = std::string(39, 'f') + e;
  EXPECT_EQ(
      TableOfContents::decodeRecord(TableOfContents::k32Bit, TableOfContents::encodeRecord(TableOfContents::k32Bit, r))
          ->from,
      std::string(39, 'f'));
}

}  // namespace
}  // namespace mirabox
