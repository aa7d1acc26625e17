// The mbox repository: tables after a scan, appends (and their failure),
// deletion and compaction as one rename of a whole file, header and body
// write-back, and the refusal to cut a file another program has changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "message/LazyCachedBody.h"
#include "message/SimpleBody.h"
#include "store/BerkleyMessageRepository.h"
#include "store/MboxFile.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::mboxMessage;
using test::readFile;
using test::writeFile;

// Runs a test on a file "mbox" in a fresh directory of its own. Changes to headers and bodies
// reach the file only when notifications are flushed, so tests change something, call
// flushNotifications() and then read the file. Many open the file a second time and compare the
// new scan with the tables the first repository kept up in memory. Flushing before and after a
// test keeps one test's pending writes out of the next.
class BerkleyRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::flushNotifications();
    _dir = test::freshDirectory("Work.mbox");
    _path = _dir + "/mbox";
  }
  void TearDown() override {
    // The hook is static, so it must be cleared even when a failed ASSERT has left a test before
    // its own clearing line.
    MboxFile::setFaultHook(nullptr);
    test::flushNotifications();
  }
  std::shared_ptr<BerkleyMessageRepository> open(const std::string& contents) {
    writeFile(_path, contents);
    return BerkleyMessageRepository::repositoryWithPath(_path);
  }
  // The text is the same on every call, so tests call it again to get the expected contents of an
  // untouched file.
  std::string sixMessages() {
    std::string text;
    for (int i = 0; i < 6; ++i) text += mboxMessage("m" + std::to_string(i), "number " + std::to_string(i), "body");
    return text;
  }
  std::vector<std::string> subjects(BerkleyMessageRepository& repo) {
    std::vector<std::string> out;
    for (const auto& h : repo.headers()) out.push_back(std::string(Header::removingNewlineTermination(h->subject().value_or(""))));
    return out;
  }
  // Comparing this with just "mbox" shows that no temporary file was left behind.
  std::vector<std::string> directoryEntries() { return tq::FileManager::directoryContents(_dir).value_or(std::vector<std::string>{}); }

  std::string _dir, _path;
};

TEST_F(BerkleyRepositoryTest, TablesOfTheTwoMessageFile) {
  auto repo = open("From a\nSubject: x\n\nbody\nFrom b\n\n");
  EXPECT_EQ(repo->messageOffsets(), (std::vector<uint64_t>{0, 24, 32}));
  // The second body starts at 32, the end of the file, which is how an empty body looks in the
  // table.
  EXPECT_EQ(repo->bodyOffsets(), (std::vector<uint64_t>{19, 32}));
  // A header's size is that of the whole message, from its offset to the next one: 24 - 0 here and
  // 32 - 24 = 8 below.
  EXPECT_EQ(repo->headerAtIndex(0)->size(), 24u);
  EXPECT_EQ(repo->headerAtIndex(1)->size(), 8u);
  EXPECT_EQ(repo->messageAtIndex(0)->body()->dataValue(), "body\n");
  EXPECT_EQ(repo->messageAtIndex(1)->body()->dataValue(), "");
  EXPECT_EQ(repo->messageAtIndex(0), repo->messageAtIndex(0));  // cached
  EXPECT_EQ(repo->messageAtIndex(0)->header(), repo->headerAtIndex(0));
  EXPECT_EQ(repo->title(), tq::deletingPathExtension(tq::lastPathComponent(_dir)));
  EXPECT_THROW(repo->headerAtIndex(2), tq::TQException);

  auto empty = open("");
  EXPECT_EQ(empty->numberOfMessages(), 0u);
  EXPECT_EQ(empty->messageOffsets(), (std::vector<uint64_t>{0}));
  std::string elsewhere = tq::deletingLastPathComponent(_dir) + "/none";
  // A path with no file opens as an empty mailbox, and opening must not create the file; the first
  // append does that.
  auto missing = BerkleyMessageRepository::repositoryWithPath(elsewhere);
  EXPECT_EQ(missing->numberOfMessages(), 0u);
  EXPECT_EQ(missing->title(), elsewhere);
  EXPECT_FALSE(test::exists(elsewhere));
  EXPECT_THROW(BerkleyMessageRepository(""), tq::TQException);
}

TEST_F(BerkleyRepositoryTest, AppendsWithTheSeparatorAndOneEmptyLine) {
  auto repo = open("From a\n\nno final line feed");
  auto m = Message::messageWithString("Subject: new\n\nFrom the start\nline\n");
  repo->appendMessage(m);
  std::string text = readFile(_path);
  // A line feed ends the old message; the new one gets a separator line,
  // its escaped body and the empty line that parts messages.
  ASSERT_EQ(repo->numberOfMessages(), 2u);
  // The old text is 7 + 1 + 18 = 26 bytes and lacks its line feed. The append adds that one byte,
  // so the new separator line starts at 27 and message 0 grows to 27 bytes.
  EXPECT_EQ(text.substr(0, 27), "From a\n\nno final line feed\n");
  EXPECT_TRUE(tq::hasPrefix(text.substr(27), "From "));
  EXPECT_TRUE(tq::hasSuffix(text, "Subject: new\n\n>From the start\nline\n\n"));
  EXPECT_EQ(repo->headerAtIndex(0)->size(), 27u);
  EXPECT_EQ(repo->messageOffsets().back(), text.size());
  EXPECT_EQ(repo->messageAtIndex(1)->body()->dataValue(), ">From the start\nline\n");  // the empty line parts
  EXPECT_EQ(repo->headerAtIndex(1)->size(), text.size() - 27);

  auto fresh = BerkleyMessageRepository::repositoryWithPath(_dir + "/created");
  // This message brings its own "From " line, which is kept as the separator; a second one is not
  // put in front.
  fresh->appendMessages({Message::messageWithString("From x\nA: 1\n\nb\n")});
  EXPECT_EQ(readFile(_dir + "/created"), "From x\nA: 1\n\nb\n\n");
  struct stat st;
  ASSERT_EQ(::stat((_dir + "/created").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BerkleyRepositoryTest, AFailedAppendIsCutBackAndChangesNothing) {
  std::string before = sixMessages();
  auto repo = open(before);
  auto tables = repo->messageOffsets();
  // A file size limit makes the write fail part way, as a full disk would.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with an error the repository can handle.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The 100 spare bytes let part of the 10000-byte message reach the file, so there is something
  // to cut back.
  small.rlim_cur = before.size() + 100;
  setrlimit(RLIMIT_FSIZE, &small);
  auto big = Message::messageWithString("Subject: big\n\n" + std::string(10000, 'x') + "\n");
  EXPECT_THROW(repo->appendMessages({big, big}), tq::TQException);
  // The limit holds for the whole process, so it is lifted before the checks and the next test
  // write anything.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(readFile(_path), before);
  EXPECT_EQ(repo->messageOffsets(), tables);
  EXPECT_EQ(repo->numberOfMessages(), 6u);

  // A hook that answers false makes the named step fail. This covers a failure at the "appended"
  // step, without a file size limit in play.
  MboxFile::setFaultHook([](const char* step) { return std::string(step) != "appended"; });
  EXPECT_THROW(repo->appendMessage(big), tq::TQException);
  EXPECT_EQ(readFile(_path), before);
}

TEST_F(BerkleyRepositoryTest, DeletesInAnyOrderWithOneRename) {
  // Bytes before the first separator line belong to no message, but the copy has to carry them
  // over.
  auto repo = open("preamble\n" + sixMessages());
  struct stat before;
  ::stat(_path.c_str(), &before);
  std::vector<std::string> willDelete;
  // Only the address matters: it is the key under which the observer is added and later removed.
  int observer;
  tq::NotificationCenter::defaultCenter().addObserver(&observer, kMessageWillDeleteNotification, repo.get(),
                                                      [&](const tq::Notification& n) {
                                                        auto m = n.value<std::shared_ptr<Message>>(kMessageKey);
                                                        willDelete.push_back(*(*m)->header()->subject());
                                                      });
  auto kept = repo->messageAtIndex(4);
  size_t failure = 99;
  // The indices come unsorted, yet the notifications are expected in mailbox order: 2, 3, 5. On
  // success the failure index is not written, so it must still be 99.
  EXPECT_TRUE(repo->deleteMessagesAtIndicesFailureIndex({5, 2, 3}, &failure));
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(failure, 99u);
  EXPECT_EQ(willDelete, (std::vector<std::string>{"number 2\n", "number 3\n", "number 5\n"}));
  EXPECT_EQ(subjects(*repo), (std::vector<std::string>{"number 0", "number 1", "number 4"}));
  std::string text = readFile(_path);
  EXPECT_TRUE(tq::hasPrefix(text, "preamble\nFrom m0 "));
  EXPECT_EQ(text, "preamble\n" + mboxMessage("m0", "number 0", "body") + mboxMessage("m1", "number 1", "body") +
                      mboxMessage("m4", "number 4", "body"));
  // The message held before keeps reading its own bytes at its new place.
  EXPECT_EQ(kept->body()->dataValue(), "body\n");
  // Two of the deleted messages, 2 and 3, stood before index 4, and 5 stood after it, so 4 becomes
  // 2. The message object is the same one; only its index and offsets change.
  EXPECT_EQ(kept->header()->index(), 2u);
  EXPECT_EQ(repo->messageAtIndex(2), kept);
  struct stat after;
  ::stat(_path.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed into place
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"mbox"});

  auto fresh = BerkleyMessageRepository::repositoryWithPath(_path);
  EXPECT_EQ(subjects(*fresh), subjects(*repo));
  EXPECT_EQ(fresh->messageOffsets(), repo->messageOffsets());
}

TEST_F(BerkleyRepositoryTest, AFailedDeleteReportsWhereAndLeavesTheFile) {
  std::string before = sixMessages();
  auto repo = open(before);
  // Indices 1, 3, 5: the pieces copied are those before 1, before 3 and
  // before 5; the second fails.
  int pieces = 0;
  // The count goes up only at a "piece" step, because || stops early for other steps. The hook
  // then answers false exactly once, at the second piece.
  MboxFile::setFaultHook([&](const char* step) { return std::string(step) != "piece" || ++pieces != 2; });
  test::LogCapture log;
  size_t failure = 99;
  EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({5, 3, 1}, &failure));
  // The second piece is the run before index 3, so 3 is reported, although the list was given as
  // 5, 3, 1.
  EXPECT_EQ(failure, 3u);
  EXPECT_TRUE(log.contains("Exception while deleting a message"));
  EXPECT_EQ(readFile(_path), before);
  EXPECT_EQ(repo->numberOfMessages(), 6u);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"mbox"});

  // These steps concern the new file as a whole and not one message. The mailbox must be untouched
  // and the new file removed whichever of them fails.
  for (const char* step : {"created", "written", "synced"}) {
    MboxFile::setFaultHook([step](const char* s) { return std::string(s) != step; });
    EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({4, 0}, &failure)) << step;
    EXPECT_EQ(failure, 4u) << step;  // the first index as given
    EXPECT_EQ(readFile(_path), before) << step;
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"mbox"}) << step;
  }
  MboxFile::setFaultHook(nullptr);
  // Index 9 is past the six messages. The valid index 2 beside it must not be deleted either: the
  // list is carried out whole or not at all.
  EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({2, 9}, &failure));
  EXPECT_EQ(failure, 9u);
  EXPECT_EQ(readFile(_path), before);
  EXPECT_TRUE(repo->deleteMessagesAtIndices({}));
}

TEST_F(BerkleyRepositoryTest, RefusesToCutAFileAnotherProgramChanged) {
  auto repo = open(sixMessages());
  // Another program rewrites the mailbox: the old offsets no longer hold.
  std::string other = mboxMessage("x", "outside", "changed") + sixMessages();
  // Written aside and renamed, as many mail programs do, so the path now leads to a different
  // file. Every offset held by the repository is off by the length of the added message.
  writeFile(_path + ".new", other);
  ::rename((_path + ".new").c_str(), _path.c_str());
  size_t failure = 99;
  EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({0}, &failure));
  EXPECT_EQ(failure, 0u);
  EXPECT_EQ(readFile(_path), other);
  // ... and has re-read it.
  EXPECT_EQ(repo->numberOfMessages(), 7u);
  // The refused deletion has already read the file again, so there is nothing new to find. The
  // rewrite below does change it, and update() answers true.
  EXPECT_FALSE(repo->update());
  writeFile(_path, sixMessages());
  EXPECT_TRUE(repo->update());
  EXPECT_EQ(repo->numberOfMessages(), 6u);
}

TEST_F(BerkleyRepositoryTest, CompactionKeepsTheModeAndTheLink) {
  writeFile(_path, sixMessages(), 0640);
  std::string real = _dir + "/real-mbox";
  ::rename(_path.c_str(), real.c_str());
  ::symlink("real-mbox", _path.c_str());
  // A fixed mask makes the expected mode independent of the one the tests were started with; the
  // old mask is put back after the compaction.
  mode_t mask = umask(022);
  auto repo = BerkleyMessageRepository::repositoryWithPath(_path);
  EXPECT_TRUE(repo->markMessagesDeletedAtIndices(true, {0, 5}));
  test::flushNotifications();  // the X-Status lines are written back
  EXPECT_TRUE(repo->compact());
  umask(mask);
  EXPECT_EQ(subjects(*repo), (std::vector<std::string>{"number 1", "number 2", "number 3", "number 4"}));
  struct stat st;
  ASSERT_EQ(::lstat(_path.c_str(), &st), 0);
  // Renaming the new file over the link itself would leave a plain file here and the old messages
  // in real-mbox. The rename has to go to the link's target.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(repo->compact());  // nothing marked: nothing to do
}

TEST_F(BerkleyRepositoryTest, AFlagChangeRewritesTheHeaderAndMovesTheRest) {
  auto repo = open(sixMessages());
  auto later = repo->messageAtIndex(4);
  auto header = repo->headerAtIndex(1);
  uint64_t oldSize = header->size();
  header->setRead(true);  // reading a message adds a Status line
  test::flushNotifications();
  std::string text = readFile(_path);
  EXPECT_NE(text.find("Subject: number 1\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nStatus: RO\n\nbody\n"),
            std::string::npos);
  // "Status: RO\n" is 11 bytes. The messages after this one move by as much, and the message taken
  // before the change must still read its body at the new place.
  EXPECT_EQ(header->size(), oldSize + 11);
  EXPECT_EQ(later->body()->dataValue(), "body\n");
  auto fresh = BerkleyMessageRepository::repositoryWithPath(_path);
  EXPECT_TRUE(fresh->headerAtIndex(1)->isRead());
  EXPECT_EQ(fresh->messageOffsets(), repo->messageOffsets());
  EXPECT_EQ(fresh->bodyOffsets(), repo->bodyOffsets());
}

TEST_F(BerkleyRepositoryTest, BodyWriteBackKeepsTheMessagesApart) {
  auto repo = open(sixMessages());
  auto message = repo->messageAtIndex(2);
  auto later = repo->messageAtIndex(3);
  // Both things the format must change are in this text: a line starting with "From " and a last
  // line without its line feed.
  message->body()->setDataValue("From the new body\nno line end");
  EXPECT_EQ(readFile(_path), sixMessages());  // deferred
  test::flushNotifications();
  EXPECT_EQ(message->body()->dataValue(), ">From the new body\nno line end\n");
  EXPECT_EQ(later->body()->dataValue(), "body\n");
  auto fresh = BerkleyMessageRepository::repositoryWithPath(_path);
  // Unescaped, the first line of the new body would be read as a separator and give a seventh
  // message.
  ASSERT_EQ(fresh->numberOfMessages(), 6u);
  EXPECT_EQ(fresh->messageAtIndex(2)->body()->dataValue(), ">From the new body\nno line end\n");
  EXPECT_EQ(fresh->messageOffsets(), repo->messageOffsets());
  auto body = std::dynamic_pointer_cast<LazyCachedBody>(later->body());
  ASSERT_TRUE(body);
  // The body object has its own copy of the offset, which must move along with the table.
  EXPECT_EQ(body->offset(), repo->bodyOffsets()[3]);

  // A body whose message was deleted meanwhile is not written anywhere.
  auto gone = repo->messageAtIndex(0);
  ASSERT_TRUE(repo->deleteMessageAtIndex(0));
  std::string text = readFile(_path);
  gone->body()->setDataValue("lost?\n");
  // Setting the value succeeds; the error comes only when the deferred write runs and finds that
  // the message is no longer in the mailbox.
  EXPECT_THROW(test::flushNotifications(), tq::TQException);
  EXPECT_EQ(readFile(_path), text);
  EXPECT_FALSE(gone->body()->path() == std::nullopt);
  // The failed write must not be tried again, or this flush and the one in TearDown would throw as
  // well.
  test::flushNotifications();
}

TEST_F(BerkleyRepositoryTest, SearchesHeadersAndBodies) {
  auto repo = open(mboxMessage("ann", "Lunch", "see you at noon") + mboxMessage("bob", "Noon meeting", "agenda") +
                   mboxMessage("cy", "other", "nothing"));
  // Only message 1 has "noon" in its subject; message 0 has it in the body, which this search
  // leaves out. With option 0 case counts, so "Noon" does not match below.
  auto inHeader = repo->findMessagesContainingStringInHeaderOptions("noon", kCaseInsensitiveSearch);
  ASSERT_EQ(inHeader.size(), 1u);
  EXPECT_EQ(indexInMessageRepository(*inHeader[0]), 1u);
  EXPECT_EQ(messageRepository(*inHeader[0]), repo);
  EXPECT_EQ(repo->findMessagesContainingStringInHeaderOptions("noon", 0).size(), 0u);
  auto both = repo->findMessagesContainingStringOptions("noon", kCaseInsensitiveSearch);
  EXPECT_EQ(both.size(), 2u);
  // With the full header the Date lines are searched too, and these three messages share one date.
  auto full = repo->findMessagesContainingStringInHeaderOptionsFullHeader("2024 10:00", 0, true);
  EXPECT_EQ(full.size(), 3u);
}

// What a report of a failed deletion names: the first message of the run of
// kept messages whose copy failed, or no message when none was at fault.
TEST_F(BerkleyRepositoryTest, AFailedDeletionTellsWhichMessageWasAtFault) {
  // failingPiece counts from 1, and only runs that hold bytes count as pieces. Deleting 0 and 1
  // leaves nothing before either of them, so piece 1 is already the run that starts at message 2.
  struct Case {
    const char* what;
    IndexList deleting;
    int failingPiece;
    size_t atFault;
  };
  for (const Case& c : {Case{"the run between two deleted", {5, 3, 1}, 2, 2}, Case{"the first run", {3}, 1, 0},
                        Case{"the run after the last deleted", {0, 1}, 1, 2}}) {
    SCOPED_TRACE(c.what);
    auto repo = open(sixMessages());
    int pieces = 0;
    MboxFile::setFaultHook(
        [&](const char* step) { return std::string(step) != "piece" || ++pieces != c.failingPiece; });
    test::LogCapture log;
    EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex(c.deleting, nullptr));
    MboxFile::setFaultHook(nullptr);
    auto failure = repo->lastDeleteFailure();
    ASSERT_TRUE(failure.message);
    EXPECT_EQ(*failure.message, c.atFault);
    EXPECT_NE(failure.reason.find("Unable to move new mailbox"), std::string::npos) << failure.reason;
    EXPECT_EQ(readFile(_path), sixMessages());
  }
  auto repo = open(sixMessages());
  writeFile(_path, sixMessages() + mboxMessage("x", "appended elsewhere", "b"));
  test::LogCapture log;
  // The file grew behind the repository's back, so the deletion is refused before any message is
  // copied and no message can be blamed. The refusal reads the file again, which is why the same
  // call succeeds next.
  EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({4}, nullptr));
  auto failure = repo->lastDeleteFailure();
  EXPECT_FALSE(failure.message);
  EXPECT_NE(failure.reason.find("was changed by another program"), std::string::npos) << failure.reason;
  EXPECT_TRUE(repo->deleteMessagesAtIndicesFailureIndex({4}, nullptr));
  // A success clears the reason of the failure before it.
  EXPECT_TRUE(repo->lastDeleteFailure().reason.empty());
}

}  // namespace
}  // namespace mirabox
