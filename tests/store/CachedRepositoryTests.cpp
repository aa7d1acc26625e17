// The cached mailbox: the table of contents on disk byte for byte, loading
// without a scan, the three staleness checks, rebuilding without losing
// flags, flag changes that write one record, lazily read header lines, the
// mapped table (records checked when first read, writes seen at once, a
// replaced file mapped again), and the 64-bit layout past 4 GiB.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <functional>

#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"
#include "message/SimpleBody.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/CachedHeader.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::mboxMessage;
using test::readFile;
using test::writeFile;

// Moves only the modification time, by whole seconds; the access time and the nanoseconds stay as
// they were.
void shiftMtime(const std::string& path, int seconds) {
  struct stat st;
  ::stat(path.c_str(), &st);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Puts the file's old times back after a change.
void keepTimes(const std::string& path, const std::function<void()>& change) {
  // The times are read before the change runs, since writing the file sets new ones. Putting them
  // back hides the change from the modification time check, so that only the other checks can find
  // it.
  struct stat st;
  ::stat(path.c_str(), &st);
  change();
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Runs a test on a mailbox "mbox" and the "TableOfContents" beside it. Opening goes by the table
// when it fits the mailbox and otherwise scans the mailbox and writes a new table;
// lastLoadRebuilt() tells which happened. Calling open() again stands for a later start of the
// program. Flag changes reach the table when notifications are flushed, so tests flush before they
// read the file or open again.
class CachedRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::flushNotifications();
    _dir = test::freshDirectory("Inbox.mbox");
    _path = _dir + "/mbox";
    _toc = _dir + "/TableOfContents";
  }
  void TearDown() override { test::flushNotifications(); }
  std::shared_ptr<CachedBerkleyMessageRepository> open() {
    return CachedBerkleyMessageRepository::repositoryWithPath(_path);
  }
  static std::string messages(int n, int first = 0) {
    std::string text;
    for (int i = first; i < first + n; ++i)
      text += mboxMessage("m" + std::to_string(i) + "@example.org", "number " + std::to_string(i),
                          "body " + std::to_string(i));
    return text;
  }
  std::string _dir, _path, _toc;
};

TEST_F(CachedRepositoryTest, TheTableOnDiskByteForByte) {
  writeFile(_path, messages(2));
  auto repo = open();
  // There is no table yet, so the first open has to scan the mailbox and write one.
  EXPECT_TRUE(repo->lastLoadRebuilt());
  std::string toc = readFile(_toc);
  // A 12-byte header and two records of 200 bytes: 12 + 2 * 200 = 412. Record n starts at 12 + n *
  // 200, which the tests below use to reach into the file.
  ASSERT_EQ(toc.size(), 412u);
  EXPECT_EQ(toc.substr(0, 4), std::string("\xA8\xD0\x0E\x00", 4));
  // The number of records, with the lowest byte first.
  EXPECT_EQ(toc.substr(4, 4), std::string("\x02\0\0\0", 4));
  struct stat st;
  ::stat(_path.c_str(), &st);
  auto header = TableOfContents::readHeader(toc);
  EXPECT_EQ(header->mailboxTime, static_cast<uint64_t>(st.st_mtime));
  // The same four bytes mark the start of each record, here at 12 and at 212.
  EXPECT_EQ(toc.substr(12, 4), "\xBE\xBA\xFE\xCA");
  EXPECT_EQ(toc.substr(212, 4), "\xBE\xBA\xFE\xCA");
  auto r1 = TableOfContents::decodeRecord(TableOfContents::k32Bit, toc.substr(212, 200));
  ASSERT_TRUE(r1);
  std::string first = mboxMessage("m0@example.org", "number 0", "body 0");
  // Record 1 runs from the end of the first message to the end of the file, and its virtual size
  // is the difference of the two.
  EXPECT_EQ(r1->messageOffset, first.size());
  EXPECT_EQ(r1->messageEndOffset, static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(r1->virtualSize, st.st_size - first.size());
  EXPECT_EQ(r1->from, "m1@example.org");  // the display text, one line
  EXPECT_EQ(r1->subject, "number 1");
  // This is 10:00 UTC on 1 January 2024, taken from the Date line; the separator line says
  // 00:00:00.
  EXPECT_EQ(r1->date, 1704103200);
  EXPECT_EQ(r1->status, 0u);
  // The position of the empty line is looked up in the first message. That works because the two
  // differ only in a digit and so have headers of equal length.
  EXPECT_EQ(r1->bodyOffset, first.size() + first.find("\n\n") + 2);
  struct stat tst;
  ::stat(_toc.c_str(), &tst);
  EXPECT_EQ(tst.st_mode & 0777, 0600u);
}

TEST_F(CachedRepositoryTest, OpensFromTheTableWithoutReadingTheMailbox) {
  writeFile(_path, messages(3));
  // Opened only for the table it writes.
  open();
  // Give record 1 a subject of its own: a repository that read the table
  // shows it; one that scanned the mailbox would not.
  std::string toc = readFile(_toc);
  // Past the file header and record 0, the subject field starts 69 bytes into record 1. The 15
  // bytes are the 14 characters and the zero that ends them. Neither the table's size nor the
  // mailbox changes, so the checks made on opening still pass.
  std::memcpy(toc.data() + 12 + 200 + 69, "from the table", 15);
  writeFile(_toc, toc);
  auto repo = open();
  EXPECT_FALSE(repo->lastLoadRebuilt());
  auto header = std::dynamic_pointer_cast<CachedHeader>(repo->headerAtIndex(1));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->subject(), "from the table\n");  // ending like a stored value
  // Subject and date so far came from the record, and asking for them must not read the mailbox.
  // The separator line asked for below is not in the record, so it does.
  EXPECT_FALSE(header->isFaulted());
  EXPECT_EQ(header->calendarDate(), 1704103200);
  EXPECT_EQ(header->date(), CachedHeader::recordDateString(1704103200));
  // Asking for the lines reads them; then the real values answer.
  EXPECT_EQ(header->stringForKey("From "), "From m1@example.org Mon Jan  1 00:00:00 2024\n");
  EXPECT_TRUE(header->isFaulted());
  // Once the lines are read they win over the record, and the planted subject is gone.
  EXPECT_EQ(header->subject(), "number 1\n");
  EXPECT_EQ(repo->messageAtIndex(1)->body()->dataValue(), "body 1\n");
  EXPECT_EQ(repo->messageOffsets().front(), 0u);
}

TEST_F(CachedRepositoryTest, EachStalenessCheckRebuildsAndKeepsTheFlags) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"mtime off by one second", [](const std::string& path) { shiftMtime(path, 1); }},
      {"size differs (another program appended, even keeping the mtime)",
       [](const std::string& path) {
         // The times are put back, so the difference in size is all there is to notice.
         keepTimes(path,
                   [&] { writeFile(path, readFile(path) + mboxMessage("new@x", "appended", "hi", "Status: RO\n")); });
       }},
      {"first record not at a From line (same size, same mtime)",
       [](const std::string& path) {
         // Three bytes go in at the front and three come off the end, so the size stays the same.
         // Offset 0 no longer holds a "From " line, and every message has moved by three bytes.
         // The last byte is made a line feed again so that the final line stays complete.
         keepTimes(path, [&] {
           std::string text = readFile(path);
           std::string moved = "xx\n" + text.substr(0, text.size() - 3);
           moved.replace(moved.size() - 1, 1, "\n");
           writeFile(path, moved);
         });
       }},
  };
  for (const auto& c : cases) {
    // Called by hand so that each case starts with a fresh directory instead of the table left by
    // the case before.
    SetUp();
    writeFile(_path, messages(4));
    {
      auto repo = open();
      repo->headerAtIndex(0)->setRead(true);
      repo->headerAtIndex(2)->setDeleted(true);
      repo->headerAtIndex(3)->setRead(true);
      test::flushNotifications();
    }
    // Confirms that the table was good before the change, so that a problem found afterwards comes
    // from the change.
    ASSERT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path)) << c.name;
    c.change(_path);
    auto problem = CachedBerkleyMessageRepository::tableOfContentsProblem(_path);
    ASSERT_TRUE(problem) << c.name;
    EXPECT_TRUE(tq::hasPrefix(*problem, "stale: ")) << c.name << *problem;
    auto repo = open();
    EXPECT_TRUE(repo->lastLoadRebuilt()) << c.name;
    EXPECT_TRUE(repo->headerAtIndex(0)->isRead()) << c.name;
    // Message 1 was left unflagged on purpose: a rebuild that marked everything read would pass
    // the other checks but fail here.
    EXPECT_FALSE(repo->headerAtIndex(1)->isRead()) << c.name;  // never every message read
    EXPECT_TRUE(repo->headerAtIndex(2)->isDeleted()) << c.name;
    EXPECT_FALSE(repo->headerAtIndex(1)->isDeleted()) << c.name;
    // Only the case that appends has a fifth message. No old record exists for it, so its flag has
    // to come from its Status line.
    if (repo->numberOfMessages() == 5) {  // its Status line
      EXPECT_TRUE(repo->headerAtIndex(4)->isRead()) << c.name;
    }
    EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path)) << c.name;
  }
}

TEST_F(CachedRepositoryTest, ADamagedTableIsRebuiltAndTheRecordNamed) {
  writeFile(_path, messages(3));
  open()->headerAtIndex(0)->setRead(true);
  test::flushNotifications();
  std::string toc = readFile(_toc);
  // This is byte 412, the first of the mark of record 2. Records 0 and 1 stay whole, and the flag
  // of message 0 can still be taken from there.
  toc[12 + 2 * 200] = 'X';
  writeFile(_toc, toc);
  EXPECT_TRUE(tq::hasPrefix(*CachedBerkleyMessageRepository::tableOfContentsProblem(_path), "damaged: "));
  test::LogCapture log;
  auto repo = open();
  EXPECT_TRUE(repo->lastLoadRebuilt());
  EXPECT_TRUE(log.contains("Unable to read record at index (2) within table of contents for mailbox"));
  EXPECT_TRUE(repo->headerAtIndex(0)->isRead());  // from the records before the damage
  EXPECT_EQ(repo->numberOfMessages(), 3u);

  // Seven bytes are too few even for the table's header, so the whole table is reported as
  // unreadable and not one record.
  writeFile(_toc, "garbage");
  auto again = open();
  EXPECT_TRUE(again->lastLoadRebuilt());
  EXPECT_TRUE(log.contains("Unable to open table of contents for mailbox"));
}

TEST_F(CachedRepositoryTest, FlagsComeFromStatusLinesWhenNoOldRecordMatches) {
  // "RO" means read, "D" in X-Status deleted, and "O" alone seen but not read.
  writeFile(_path, mboxMessage("a@x", "one", "b", "Status: RO\n") + mboxMessage("b@x", "two", "b", "X-Status: D\n") +
                       mboxMessage("c@x", "three", "b", "Status: O\n"));
  auto repo = open();
  EXPECT_TRUE(repo->headerAtIndex(0)->isRead());
  EXPECT_FALSE(repo->headerAtIndex(1)->isRead());
  EXPECT_TRUE(repo->headerAtIndex(1)->isDeleted());
  EXPECT_FALSE(repo->headerAtIndex(2)->isRead());
  // Messages 1 and 2 are unread, but 1 is deleted, which leaves one. With deleted messages
  // displayed, as set below, both count.
  EXPECT_EQ(repo->unreadCount(), 1u);  // deleted ones are not counted
  tq::TQUserDefaults::standardUserDefaults().setBool(true, "DisplayDeletedMessages");
  EXPECT_EQ(repo->unreadCount(), 2u);
  // The defaults are shared by the whole process, so the setting is taken back for the tests that
  // follow.
  tq::TQUserDefaults::standardUserDefaults().removeObjectForKey("DisplayDeletedMessages");

  // Another program drops message 0 and rewrites the rest: the flags of
  // the others still come across from the old table.
  repo->headerAtIndex(2)->setRead(true);
  test::flushNotifications();
  std::string text = readFile(_path);
  writeFile(_path, text.substr(text.find("From b@x")));
  auto reopened = open();
  ASSERT_EQ(reopened->numberOfMessages(), 2u);
  EXPECT_TRUE(reopened->headerAtIndex(0)->isDeleted());
  // This message's own line still says "Status: O", since the flag was written to the table only.
  // It reads as read, so the old record comes before the Status line.
  EXPECT_TRUE(reopened->headerAtIndex(1)->isRead());
}

TEST_F(CachedRepositoryTest, AFlagChangeWritesOneRecordAndNotTheMailbox) {
  writeFile(_path, messages(5));
  auto repo = open();
  std::string mailbox = readFile(_path);
  struct stat before;
  ::stat(_path.c_str(), &before);
  std::string tocBefore = readFile(_toc);
  struct stat tocStat;
  ::stat(_toc.c_str(), &tocStat);
  // Three changes before one flush: the record must end up with the last value.
  repo->headerAtIndex(3)->setRead(true);
  repo->headerAtIndex(3)->setRead(false);
  repo->headerAtIndex(3)->setRead(true);  // coalesced into one write
  test::flushNotifications();
  std::string tocAfter = readFile(_toc);
  ASSERT_EQ(tocAfter.size(), tocBefore.size());
  for (size_t i = 0; i < tocAfter.size(); ++i)
    if (tocAfter[i] != tocBefore[i]) {
      // Record 3 covers bytes 612 to 811. A change in the 12-byte header would fail too: i - 12
      // wraps around to a huge unsigned number there.
      EXPECT_EQ((i - 12) / 200, 3u) << "byte " << i;
    }
  EXPECT_EQ(TableOfContents::statusOfRaw(TableOfContents::k32Bit, tocAfter.data() + 12 + 600), TableOfContents::kRead);
  struct stat tocStatAfter;
  ::stat(_toc.c_str(), &tocStatAfter);
  // The same inode means the table was written into and not replaced by a new file.
  EXPECT_EQ(tocStatAfter.st_ino, tocStat.st_ino);  // written in place
  EXPECT_EQ(readFile(_path), mailbox);
  struct stat after;
  ::stat(_path.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  auto next = open();
  EXPECT_FALSE(next->lastLoadRebuilt());
  EXPECT_TRUE(next->headerAtIndex(3)->isRead());
  EXPECT_FALSE(next->headerAtIndex(2)->isRead());
  auto copy = next->headerAtIndex(3)->copy();
  // The copy is a plain Header and not tied to the table. It has to carry the read flag as a real
  // Status line, which the mailbox itself does not have.
  EXPECT_EQ(typeid(*copy), typeid(Header));
  EXPECT_EQ(copy->status(), "RO\n");
  EXPECT_EQ(copy->subject(), "number 3\n");
}

TEST_F(CachedRepositoryTest, LongSubjectsAreCutUntilTheHeaderIsRead) {
  std::string subject(200, 's');
  writeFile(_path, mboxMessage("a@x", subject, "b"));
  auto repo = open();
  auto header = repo->headerAtIndex(0);
  // The record holds 128 characters of a subject, and the line feed is added when it is answered.
  EXPECT_EQ(header->subject(), std::string(128, 's') + "\n");
  auto message = repo->messageAtIndex(0);
  EXPECT_EQ(message->header()->stringForKey("Subject:"), "Subject: " + subject + "\n");
  // The header fetched earlier now answers in full as well, although the lines were asked for
  // through the message.
  EXPECT_EQ(header->subject(), subject + "\n");
}

TEST_F(CachedRepositoryTest, AppendCompactAndBodyWriteBackRewriteTheTable) {
  writeFile(_path, messages(3));
  auto repo = open();
  repo->headerAtIndex(1)->setRead(true);
  test::flushNotifications();
  MessageList three;
  for (int i = 0; i < 3; ++i)
    three.push_back(Message::messageWithString("From new\nSubject: appended " + std::to_string(i) + "\n\nx\n"));
  repo->appendMessages(three);
  auto table = TableOfContents::parse(readFile(_toc), nullptr, nullptr);
  ASSERT_TRUE(table);
  // Three messages from the first open and three appended. The table was written anew with the
  // append, without a flush or another open.
  EXPECT_EQ(table->header.count, 6u);
  EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path));
  EXPECT_EQ(repo->headerAtIndex(4)->subject(), "appended 1\n");
  EXPECT_TRUE(repo->headerAtIndex(1)->isRead());

  // Index 4 is "appended 1". With 0 gone as well, the old messages 1, 2, 3 and 5 remain, and 1 and
  // 5 of these are read.
  repo->markMessagesDeletedAtIndices(true, {0, 4});
  repo->headerAtIndex(5)->setRead(true);
  test::flushNotifications();
  EXPECT_TRUE(repo->compact());
  table = TableOfContents::parse(readFile(_toc), nullptr, nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->header.count, 4u);
  EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path));
  auto reopened = open();
  EXPECT_FALSE(reopened->lastLoadRebuilt());
  std::vector<std::string> subjects;
  std::vector<bool> read;
  for (const auto& h : reopened->headers()) {
    subjects.push_back(*h->subject());
    read.push_back(h->isRead());
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"number 1\n", "number 2\n", "appended 0\n", "appended 2\n"}));
  EXPECT_EQ(read, (std::vector<bool>{true, false, false, true}));

  // The longer body moves messages 2 and 3. Opening without a rebuild afterwards proves that the
  // table was brought up to date with the mailbox.
  reopened->messageAtIndex(1)->body()->setDataValue("a longer body than before\n");
  test::flushNotifications();
  EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path));
  auto last = open();
  EXPECT_FALSE(last->lastLoadRebuilt());
  EXPECT_EQ(last->messageAtIndex(1)->body()->dataValue(), "a longer body than before\n");
  EXPECT_EQ(last->messageAtIndex(3)->body()->dataValue(), "x\n");
  EXPECT_TRUE(last->headerAtIndex(3)->isRead());
}

// Flags of messages whose headers were never made must survive the
// renumbering of a deletion too.
TEST_F(CachedRepositoryTest, DeletingKeepsTheFlagsOfHeadersNeverAskedFor) {
  writeFile(_path, messages(8));
  {
    auto repo = open();
    // These flags are written to the table by a first repository, so the one opened next knows
    // them only from the records.
    for (size_t i : {1, 3}) repo->headerAtIndex(i)->setRead(true);
    test::flushNotifications();
  }
  auto repo = open();
  repo->headerAtIndex(6)->setRead(true);  // the only header made; the others stay records
  repo->headerAtIndex(6)->setDeleted(true);
  test::flushNotifications();
  // Every later message moves down by one index. Flags taken only from existing header objects
  // would keep those of message 6 and lose those of 1 and 3.
  ASSERT_TRUE(repo->deleteMessagesAtIndices({0}));
  auto reopened = open();
  EXPECT_FALSE(reopened->lastLoadRebuilt());
  std::vector<std::string> flags;
  for (const auto& h : reopened->headers())
    flags.push_back(std::string(Header::removingNewlineTermination(*h->subject())) + (h->isRead() ? " R" : "") +
                    (h->isDeleted() ? " D" : ""));
  EXPECT_EQ(flags, (std::vector<std::string>{"number 1 R", "number 2", "number 3 R", "number 4", "number 5",
                                             "number 6 R D", "number 7"}));
}

TEST_F(CachedRepositoryTest, AHeaderGoneFromTheMailboxCannotBeRead) {
  writeFile(_path, messages(2));
  auto repo = open();
  auto header = repo->headerAtIndex(0);
  ASSERT_TRUE(repo->deleteMessageAtIndex(0));
  // The header had only its record and had not read its lines. Reading at the old offset would now
  // give the lines of message 1, so it has to throw.
  EXPECT_THROW(header->lines(), tq::TQException);
  EXPECT_EQ(repo->headerAtIndex(0)->subject(), "number 1\n");
}

TEST_F(CachedRepositoryTest, AMissingMailboxHasNoTable) {
  // The mailbox file was not written in this test. Opening must not leave a table beside a mailbox
  // that does not exist; the first append creates both.
  auto repo = open();
  EXPECT_EQ(repo->numberOfMessages(), 0u);
  EXPECT_FALSE(test::exists(_toc));
  repo->appendMessage(Message::messageWithString("From a\nSubject: first\n\nb\n"));
  EXPECT_TRUE(test::exists(_toc));
  EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(_path));
}

// A sparse mailbox file past 4 GiB: the table switches to 64-bit offsets
// and reads back without a rebuild.
// A table of more records than opening checks: a record whose only fault
// is that it does not begin where the one before it ends is found when its
// offsets are first read; the read fails clearly, and the next update
// rebuilds the table with the flags kept.
TEST_F(CachedRepositoryTest, ARecordDamagedOutsideTheSampleFailsItsReadAndTheUpdateRebuilds) {
  // Enough records that opening checks only a sample of them; a small table would have the damage
  // found at once.
  const int count = 5000;
  writeFile(_path, messages(count));
  auto first = open();
  first->headerAtIndex(7)->setRead(true);
  test::flushNotifications();
  first.reset();
  std::string toc = readFile(_toc);
  // Record 1501 (opening checks every fourth record with the one before
  // it) starts a byte early: its magic and order still hold.
  char* raw = toc.data() + 12 + 1501 * 200;
  uint64_t start = TableOfContents::messageOffsetOfRaw(TableOfContents::k32Bit, raw);
  // Only the start is changed, by one byte. Taken alone the record is still in order; it disagrees
  // only with the end of record 1500.
  TableOfContents::setOffsetsOfRaw(TableOfContents::k32Bit, raw, start - 1,
                                   TableOfContents::bodyOffsetOfRaw(TableOfContents::k32Bit, raw),
                                   TableOfContents::endOffsetOfRaw(TableOfContents::k32Bit, raw),
                                   TableOfContents::virtualSizeOfRaw(TableOfContents::k32Bit, raw));
  keepTimes(_toc, [&] { writeFile(_toc, toc); });
  test::LogCapture log;
  auto repo = open();
  EXPECT_FALSE(repo->lastLoadRebuilt());
  EXPECT_EQ(repo->numberOfMessages(), static_cast<size_t>(count));
  EXPECT_EQ(repo->messageAtIndex(10)->body()->dataValue(), "body 10\n");
  // The failed read does not repair anything by itself. It logs the record, and the update() below
  // rebuilds the table although the mailbox has not changed.
  EXPECT_THROW(repo->messageAtIndex(1501), tq::TQException);
  EXPECT_TRUE(log.contains("Unable to read record at index (1501) within table of contents for mailbox"));
  EXPECT_TRUE(repo->update());
  EXPECT_TRUE(repo->lastLoadRebuilt());
  EXPECT_EQ(repo->messageAtIndex(1501)->body()->dataValue(), "body 1501\n");
  EXPECT_TRUE(repo->headerAtIndex(7)->isRead());
  EXPECT_FALSE(open()->lastLoadRebuilt());
}

// Two repositories over one mailbox: a flag written in place by one shows
// through the other's mapping at once; a table replaced by a rename (an
// append) is seen by the other once it updates, and the writer's own
// mapping of the new file takes the next flag change in place.
TEST_F(CachedRepositoryTest, TheMappedTableSeesWritesInPlaceAndRemapsAReplacedOne) {
  writeFile(_path, messages(4));
  auto writer = open();
  auto reader = open();
  // Reads the flag before the write, so that the later true can only come from the change made
  // through the other repository.
  EXPECT_FALSE(reader->rowSummaryAtIndex(2).read);
  writer->headerAtIndex(2)->setRead(true);
  test::flushNotifications();
  EXPECT_TRUE(reader->rowSummaryAtIndex(2).read);  // no header made there: read from the mapping

  writer->appendMessage(Message::messageWithString("From new\nSubject: appended\n\nnew body\n"));
  EXPECT_EQ(writer->numberOfMessages(), 5u);
  // A record holds the bare subject; headers add the line feed when they answer.
  EXPECT_EQ(writer->recordAtIndex(4).subject, "appended");
  EXPECT_EQ(writer->messageAtIndex(4)->body()->dataValue(), "new body\n");
  // Taken after the append, which replaced the table, so the inode compared below is that of the
  // new file.
  struct stat tocStat;
  ::stat(_toc.c_str(), &tocStat);
  writer->headerAtIndex(4)->setRead(true);
  writer->headerAtIndex(0)->setDeleted(true);
  test::flushNotifications();
  struct stat tocStatAfter;
  ::stat(_toc.c_str(), &tocStatAfter);
  EXPECT_EQ(tocStatAfter.st_ino, tocStat.st_ino);  // in place, into the file mapped after the append
  EXPECT_TRUE(reader->update());
  ASSERT_EQ(reader->numberOfMessages(), 5u);
  // The reader has to map the new table and use its records, not scan the mailbox again.
  EXPECT_FALSE(reader->lastLoadRebuilt());
  EXPECT_TRUE(reader->rowSummaryAtIndex(4).read);
  EXPECT_TRUE(reader->rowSummaryAtIndex(0).deleted);
  EXPECT_TRUE(reader->rowSummaryAtIndex(2).read);
  EXPECT_EQ(reader->messageAtIndex(4)->body()->dataValue(), "new body\n");
  EXPECT_EQ(reader->messageOffsets(), writer->messageOffsets());
  EXPECT_EQ(reader->bodyOffsets(), writer->bodyOffsets());
}

TEST_F(CachedRepositoryTest, MailboxesPast4GiBUseTheLongLayout) {
  std::string first = mboxMessage("a@x", "first", "start");
  writeFile(_path, first);
  {
    int fd = ::open(_path.c_str(), O_WRONLY);
    std::string far = "\n" + mboxMessage("b@x", "far away", "past four gigabytes");
    // Writing far past the end leaves a hole that takes next to no disk space and reads as zeros;
    // it counts as part of message 0. The text starts with a line feed so that "From " starts a
    // line, which puts message 1 at 0x100000011, one byte past the write position.
    ASSERT_EQ(::pwrite(fd, far.data(), far.size(), 0x100000010ll), static_cast<ssize_t>(far.size()));
    ::close(fd);
  }
  auto repo = open();
  ASSERT_EQ(repo->numberOfMessages(), 2u);
  EXPECT_EQ(repo->layout(), TableOfContents::k64Bit);
  EXPECT_EQ(repo->messageOffsets()[1], 0x100000011ull);
  auto table = TableOfContents::parse(readFile(_toc), nullptr, nullptr);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->header.layout, TableOfContents::k64Bit);
  // The long layout has a 16-byte header and records of 224 bytes, against 12 and 200 in the short
  // one: 464 bytes here instead of 412.
  EXPECT_EQ(readFile(_toc).size(), 16u + 2 * 224);
  auto reopened = open();
  EXPECT_FALSE(reopened->lastLoadRebuilt());
  EXPECT_EQ(reopened->messageAtIndex(1)->body()->dataValue(), "past four gigabytes\n");
  EXPECT_EQ(reopened->headerAtIndex(1)->subject(), "far away\n");
  // Flags are written in place in this layout too, and the last open must find the change in the
  // longer record.
  reopened->headerAtIndex(1)->setRead(true);
  test::flushNotifications();
  EXPECT_TRUE(open()->headerAtIndex(1)->isRead());
}

}  // namespace
}  // namespace mirabox
