// A fetch appending to a mailbox from a worker thread while the main thread
// reads messages, changes flags and writes a body back: every operation
// holds the repository's lock, so no write is lost and no byte is
// overwritten. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/NotificationQueue.h"
#include "foundation/TQWorkQueue.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

TEST(RepositoryThreadsTest, AppendsFromAWorkerAndWriteBackOnTheMainThreadAgree) {
  tq::TQWorkQueue::defaultQueue();  // made on the main thread, as the application does
  std::string dir = test::freshDirectory("Active.mbox");
  std::string path = dir + "/mbox";
  std::string initial;
  for (int i = 0; i < 20; ++i)
    initial += test::mboxMessage("old" + std::to_string(i) + "@x", "old " + std::to_string(i), "old body");
  test::writeFile(path, initial);
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);

  std::atomic<bool> done{false};
  std::thread fetcher([&] {
    for (int batch = 0; batch < 20; ++batch) {
      MessageList messages;
      for (int k = 0; k < 5; ++k)
        messages.push_back(Message::messageWithString("From fetch\nSubject: new " + std::to_string(batch * 5 + k) +
                                                      "\n\nfetched body\n"));
      repo->beginTransaction();
      repo->appendMessages(messages);
      repo->endTransaction();
    }
    done = true;
  });
  int round = 0;
  while (!done || round < 5) {
    size_t i = static_cast<size_t>(round % 20);
    auto message = repo->messageAtIndex(i);
    EXPECT_TRUE(message->body()->dataValue().has_value());
    message->header()->setRead(round % 2 == 0);
    if (round == 3) repo->messageAtIndex(7)->body()->setDataValue("rewritten while fetching\n");
    tq::NotificationQueue::defaultQueue().flush();
    tq::TQWorkQueue::defaultQueue().performWork();
    ++round;
  }
  fetcher.join();
  test::flushNotifications();

  auto reopened = CachedBerkleyMessageRepository::repositoryWithPath(path);
  EXPECT_FALSE(reopened->lastLoadRebuilt());
  ASSERT_EQ(reopened->numberOfMessages(), 120u);
  EXPECT_EQ(reopened->messageAtIndex(7)->body()->dataValue(), "rewritten while fetching\n");
  for (size_t i = 20; i < 120; ++i) {
    EXPECT_EQ(reopened->headerAtIndex(i)->subject(), "new " + std::to_string(i - 20) + "\n");
    EXPECT_EQ(reopened->messageAtIndex(i)->body()->dataValue(), "fetched body\n");  // as appended
  }
  auto fresh = BerkleyMessageRepository::repositoryWithPath(path);
  EXPECT_EQ(fresh->messageOffsets(), reopened->messageOffsets());
}

}  // namespace
}  // namespace mirabox
