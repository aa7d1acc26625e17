// A message's body goes into a mailbox and comes out byte for byte: after an
// append, after opening again (with the table and with a rebuilt one),
// after transfers from mailbox to mailbox and after a body write-back; the
// empty line that parts messages in the file is the format's. Files laid
// out by other programs (and by earlier versions) read the same way.
#include <gtest/gtest.h>

#include "message/Message.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::readFile;
using test::writeFile;

struct BodyCase {
  const char* what;
  std::string body;
  std::string stored;  // what comes back: the body, but for what the format must change
};

// "From " at a line start is escaped; a last line without a line end gets
// one, because the next message's separator line must start a line (the
// format cannot tell "x" from "x\n").
const std::vector<BodyCase>& bodyCases() {
  static const std::vector<BodyCase> cases = {
      {"ending with a line feed", "first\nstart\n", "first\nstart\n"},
      {"ending with an empty line", "text\n\n", "text\n\n"},
      {"ending with two empty lines", "text\n\n\n", "text\n\n\n"},
      {"empty", "", ""},
      {"only an empty line", "\n", "\n"},
      {"with a line that reads as a separator", "From here\nFrom: there\n", ">From here\nFrom: there\n"},
      {"without a final line feed", "no end", "no end\n"},
  };
  return cases;
}

class BodyBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { test::flushNotifications(); }
  void TearDown() override { test::flushNotifications(); }
  std::string mailbox(const std::string& name) {
    std::string dir = test::freshDirectory(name + ".mbox");
    writeFile(dir + "/mbox", "");
    return dir + "/mbox";
  }
  static std::vector<std::string> bodies(MessageRepository& repo) {
    std::vector<std::string> out;
    for (size_t i = 0; i < repo.numberOfMessages(); ++i)
      out.push_back(repo.messageAtIndex(i)->body()->dataValue().value_or("<unreadable>"));
    return out;
  }
  static std::vector<std::string> expected() {
    std::vector<std::string> out;
    for (const auto& c : bodyCases()) out.push_back(c.stored);
    return out;
  }
};

TEST_F(BodyBytesTest, AppendReopenRebuildTransferAndWriteBackKeepTheBytes) {
  std::string first = mailbox("First");
  auto a = CachedBerkleyMessageRepository::repositoryWithPath(first);
  MessageList messages;
  for (const auto& c : bodyCases())
    messages.push_back(Message::messageWithString(std::string("Subject: ") + c.what + "\n\n" + c.body));
  a->appendMessages(messages);
  EXPECT_EQ(bodies(*a), expected());
  EXPECT_EQ(bodies(*CachedBerkleyMessageRepository::repositoryWithPath(first)), expected());
  ::unlink(CachedBerkleyMessageRepository::tableOfContentsPathForMailbox(first).c_str());
  auto rebuilt = CachedBerkleyMessageRepository::repositoryWithPath(first);
  EXPECT_TRUE(rebuilt->lastLoadRebuilt());
  EXPECT_EQ(bodies(*rebuilt), expected());

  // From mailbox to mailbox, twice over: nothing grows.
  IndexList all;
  for (size_t i = 0; i < bodyCases().size(); ++i) all.push_back(i);
  std::string second = mailbox("Second"), third = mailbox("Third");
  auto b = CachedBerkleyMessageRepository::repositoryWithPath(second);
  ASSERT_TRUE(b->transferMessagesAtIndicesFromRepository(all, *a));
  auto c = CachedBerkleyMessageRepository::repositoryWithPath(third);
  ASSERT_TRUE(c->transferMessagesAtIndicesFromRepository(all, *b));
  test::flushNotifications();
  EXPECT_EQ(bodies(*b), expected());
  EXPECT_EQ(bodies(*CachedBerkleyMessageRepository::repositoryWithPath(third)), expected());
  EXPECT_EQ(readFile(second).size(), readFile(third).size());

  // A body written back is read back as it was written, and its neighbours too.
  auto reopened = CachedBerkleyMessageRepository::repositoryWithPath(third);
  for (size_t i = 0; i < bodyCases().size(); ++i) {
    SCOPED_TRACE(bodyCases()[i].what);
    reopened->messageAtIndex(i)->body()->setDataValue(bodyCases()[i].body);
    test::flushNotifications();
    EXPECT_EQ(bodies(*CachedBerkleyMessageRepository::repositoryWithPath(third)), expected());
  }
}

TEST_F(BodyBytesTest, OtherProgramsFilesAndOlderOnesReadAsTheyMeant) {
  struct FileCase {
    const char* what;
    std::string file;
    std::vector<std::string> bodies;
  };
  std::vector<FileCase> cases = {
      // An empty line after every message, the last one too (what Mirabox
      // always wrote, and mail delivery, mutt and Python's mailbox write).
      {"parted by empty lines",
       "From a\nS: 1\n\nabc\n\nFrom b\nS: 2\n\ndef\n\n\nFrom c\nS: 3\n\n\n",
       {"abc\n", "def\n\n", ""}},
      // Nothing between the messages and no empty line at the end.
      {"not parted", "From a\nS: 1\n\nabc\nFrom b\nS: 2\n\ndef\n", {"abc\n", "def\n"}},
      {"a last line without its line end", "From a\nS: 1\n\nabc\n\nFrom b\nS: 2\n\nend", {"abc\n", "end"}},
      {"CRLF line ends", "From a\r\nS: 1\r\n\r\nabc\r\n\r\nFrom b\r\nS: 2\r\n\r\ndef\r\n\r\n", {"abc\r\n", "def\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = mailbox("Other");
    writeFile(path, c.file);
    EXPECT_EQ(bodies(*CachedBerkleyMessageRepository::repositoryWithPath(path)), c.bodies);
    EXPECT_EQ(bodies(*BerkleyMessageRepository::repositoryWithPath(path)), c.bodies);
  }
}

}  // namespace
}  // namespace mirabox
