// Messages and bodies: splitting a message text, the user-info rules, the
// in-memory body, and the cached body over a mailbox file with its deferred
// write through a source.
#include "message/Message.h"

#include <gtest/gtest.h>

#include "foundation/NotificationCenter.h"
#include "foundation/NotificationQueue.h"
#include "foundation/TQException.h"
#include "message/LazyCachedBody.h"
#include "message/Oracle.h"
#include "message/SimpleBody.h"

namespace mirabox {
namespace {

// Checks how a message text splits into header and body, which user-info dictionaries a message
// accepts, and how two kinds of body hold their content. The cached-body tests share a fixture
// that writes a mailbox of two messages, the first body being the 11 bytes from offset 13. Setting
// new content on a cached body only queues an update. Flushing the shared default notification
// queue then hands the bytes to the body's source, so a test has to flush before it looks for a
// write.
TEST(MessageTest, SplitsHeaderAndBody) {
  struct Case {
    const char* text;
    size_t headerLines;
    const char* body;
  } cases[] = {
      {"A: 1\nB: 2\n\nbody\n\nmore\n", 2, "body\n\nmore\n"},
      {"A: 1\r\n\r\nbody\r\n", 1, "body\r\n"},
      {"A: 1\nB: 2\n", 2, ""},
      {"A: 1\nB: 2", 2, ""},
      {"\nonly body\n", 0, "only body\n"},
  };
  for (const auto& c : cases) {
    auto m = Message::messageWithString(c.text);
    EXPECT_EQ(m->header()->lines().size(), c.headerLines) << c.text;
    // Only the first blank line divides: in the first case the later one stays in the body. A text
    // with no blank line is all header with an empty body, and one that starts with a blank line
    // has no header lines.
    EXPECT_EQ(m->body()->stringValue(), c.body) << c.text;
    EXPECT_TRUE(m->header()->notifiesObservers());
  }
}

TEST(MessageTest, UserInfoRules) {
  auto m = Message::messageWithString("A: 1\n\nx");
  m->userInfo()[kTopLevelMessageKey] = true;
  m->userInfo()[kRichTextKey] = true;
  // Accepted although user info is already set, because it is the message's own dictionary; a
  // different one is refused below.
  m->setUserInfo(m->userInfo());  // the dictionary it holds
  tq::UserInfo other{{kReadReceiptKey, true}};
  EXPECT_THROW(m->setUserInfo(other), tq::TQException);

  auto copy = m->copy();
  // The copy shares the header and body objects with the original. Only the user info differs, as
  // the top-level mark is not carried over.
  EXPECT_EQ(copy->header(), m->header());
  EXPECT_EQ(copy->body(), m->body());
  EXPECT_EQ(copy->userInfo().count(kTopLevelMessageKey), 0u);
  EXPECT_EQ(copy->userInfo().count(kRichTextKey), 1u);

  auto fresh = Message::messageWithString("A: 1\n\nx");
  fresh->setUserInfo({{kTopLevelMessageKey, true}, {kIncludeHeaderKey, true}});
  // Of the two keys passed in, only one is kept.
  EXPECT_EQ(fresh->userInfo().size(), 1u);
  fresh->setRead(true);
  EXPECT_TRUE(fresh->header()->isRead());
}

TEST(MessageTest, SimpleBodyKeepsOneForm) {
  auto body = SimpleBody::bodyWithString("text");
  EXPECT_EQ(body->dataValue(), "text");
  // The explicit length of 2 is needed because the first byte is NUL, which would otherwise end
  // the literal. The same two bytes must come back as the string value, with no conversion.
  body->setDataValue(std::string("\0\xff", 2));
  EXPECT_EQ(body->stringValue(), std::string("\0\xff", 2));
  EXPECT_FALSE(body->path());
  EXPECT_FALSE(SimpleBody().dataValue());
}

// A source that records writes, standing in for a mailbox repository.
class RecordingSource : public FileByteRangeSource {
 public:
  using FileByteRangeSource::FileByteRangeSource;
  // Reports success without touching the file, so a test can compare the recorded offset, length
  // and bytes with the range the body was given.
  bool replaceRange(uint64_t offset, uint64_t length, std::string_view bytes, std::string*) override {
    writes.push_back({offset, length, std::string(bytes)});
    return true;
  }
  struct Write {
    uint64_t offset, length;
    std::string bytes;
  };
  std::vector<Write> writes;
};

class LazyCachedBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The default queue outlives each test, so updates left by an earlier one are delivered before
    // this test starts counting.
    tq::NotificationQueue::defaultQueue().flush();
    _path = test::writeTemporary("mbox", "From a\nA: 1\n\nfirst body\nFrom b\nB: 2\n\nsecond\n");
  }
  std::string _path;
};

TEST_F(LazyCachedBodyTest, ReadsItsRange) {
  auto body = LazyCachedBody::bodyWithPathOffsetSize(_path, 13, 11);
  EXPECT_EQ(body->dataValue(), "first body\n");
  EXPECT_EQ(body->stringValue(), "first body\n");
  EXPECT_EQ(body->path(), _path);
  // Moves the range by a signed distance: 13 + 24 = 37, where the second body starts. Going back
  // 38 would give -1, so that call throws and leaves the offset at 37.
  body->adjustWithOffset(24);
  EXPECT_EQ(body->offset(), 37u);
  EXPECT_THROW(body->adjustWithOffset(-38), tq::TQException);
  EXPECT_EQ(body->offset(), 37u);

  auto missing = LazyCachedBody::bodyWithPathOffsetSize(_path + ".gone", 0, 4);
  EXPECT_FALSE(missing->dataValue());
  // The file is 44 bytes long, so a range of 1000 from offset 40 runs past its end. The body then
  // answers no data at all, not the 4 bytes that exist.
  auto beyond = LazyCachedBody::bodyWithPathOffsetSize(_path, 40, 1000);
  EXPECT_FALSE(beyond->dataValue());
}

TEST_F(LazyCachedBodyTest, WritesAreDeferredAndCoalesced) {
  auto source = std::make_shared<RecordingSource>(_path);
  auto body = std::make_shared<LazyCachedBody>(source, 13, 11);
  int updates = 0;
  // Only the address of this variable matters: it identifies the observer when it is added and
  // removed.
  int observer;
  tq::NotificationCenter::defaultCenter().addObserver(&observer, kBodyUpdatedNotification, body.get(),
                                                      [&](const tq::Notification&) { ++updates; });
  body->setStringValue("one\n");
  body->setDataValue("two, longer\n");
  // Reads answer the pending content before anything has reached the source.
  EXPECT_EQ(body->dataValue(), "two, longer\n");
  EXPECT_TRUE(source->writes.empty());
  tq::NotificationQueue::defaultQueue().flush();
  // Two changes lead to one write with the latest content. It replaces the old range, 11 bytes at
  // 13, and only afterwards does the body's size become 12.
  ASSERT_EQ(source->writes.size(), 1u);
  EXPECT_EQ(source->writes[0].offset, 13u);
  EXPECT_EQ(source->writes[0].length, 11u);
  EXPECT_EQ(source->writes[0].bytes, "two, longer\n");
  EXPECT_EQ(body->size(), 12u);
  EXPECT_FALSE(body->hasPendingUpdate());
  EXPECT_EQ(updates, 1);
  // The callback refers to a local counter, so it must be gone before the test returns.
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
}

TEST_F(LazyCachedBodyTest, EmptyContentOnAnEmptyBodyDoesNothing) {
  auto body = LazyCachedBody::bodyWithPathOffsetSize(_path, 13, 0);
  // Compared with a count taken beforehand, since the shared queue need not be empty.
  size_t before = tq::NotificationQueue::defaultQueue().pendingCount();
  body->setDataValue("");
  EXPECT_FALSE(body->hasPendingUpdate());
  EXPECT_EQ(tq::NotificationQueue::defaultQueue().pendingCount(), before);
}

TEST_F(LazyCachedBodyTest, AReadOnlySourceKeepsThePendingContent) {
  auto body = LazyCachedBody::bodyWithPathOffsetSize(_path, 13, 11);
  body->setDataValue("new\n");
  EXPECT_THROW(tq::NotificationQueue::defaultQueue().flush(), tq::TQException);
  EXPECT_TRUE(body->hasPendingUpdate());
  EXPECT_EQ(body->dataValue(), "new\n");
  EXPECT_EQ(test::readFileOrEmpty(_path), "From a\nA: 1\n\nfirst body\nFrom b\nB: 2\n\nsecond\n");
  // An exception here would fail the test, so the refused write must not be tried again by a
  // second flush.
  tq::NotificationQueue::defaultQueue().flush();
}

TEST_F(LazyCachedBodyTest, UudecodesItsText) {
  std::string encoded = "begin 644 note.txt\n" + std::string("#:&D*\n") + "`\nend\n";
  std::string path = test::writeTemporary("uu", "From a\n\n" + encoded);
  std::string dir = test::temporaryPath("uudir");
  ASSERT_TRUE(tq::FileManager::createDirectoryWithPath(dir));
  // The text starts at offset 8, after the 7 bytes of the From line and the blank line.
  auto body = LazyCachedBody::bodyWithPathOffsetSize(path, 8, encoded.size());
  EXPECT_EQ(body->uudecodeWithDestinationPath(dir), "note.txt");
  EXPECT_EQ(test::readFileOrEmpty(dir + "/note.txt"), "hi\n");
}

}  // namespace
}  // namespace mirabox
