// A local mailbox's row summaries (read, deleted, size) without headers:
// they agree with the headers, also after a flag changed on a header and
// after the table was written and read back.
#include <gtest/gtest.h>

#include "foundation/TQException.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/StoreTestSupport.h"

using namespace mirabox;

TEST(RowSummary, AgreesWithTheHeadersWithoutMakingThem) {
  test::flushNotifications();
  std::string dir = test::freshDirectory("Rows.mbox"), path = dir + "/mbox";
  std::string text;
  for (int i = 0; i < 4; ++i)
    text += test::mboxMessage("s" + std::to_string(i), "subject " + std::to_string(i), std::string(10 * i + 1, 'b'));
  test::writeFile(path, text);
  {
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(path);
    repo->headerAtIndex(1)->setRead(true);
    repo->headerAtIndex(2)->setDeleted(true);
    for (size_t i = 0; i < 4; ++i) {
      auto s = repo->rowSummaryAtIndex(i);
      auto h = repo->headerAtIndex(i);
      EXPECT_EQ(s.read, h->isRead()) << i;
      EXPECT_EQ(s.deleted, h->isDeleted()) << i;
      EXPECT_EQ(s.size, h->size()) << i;
    }
    test::flushNotifications();  // the flag changes are written to the table
  }
  auto reopened = std::make_shared<CachedBerkleyMessageRepository>(path);
  reopened->initializeMessageOffsets();
  std::vector<bool> read, deleted;
  for (size_t i = 0; i < 4; ++i) {
    auto s = reopened->rowSummaryAtIndex(i);  // from the records: no header made yet
    read.push_back(s.read);
    deleted.push_back(s.deleted);
    EXPECT_GT(s.size, 0u);
  }
  EXPECT_EQ(read, (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(deleted, (std::vector<bool>{false, false, true, false}));
  EXPECT_THROW(reopened->rowSummaryAtIndex(4), tq::TQException);
}
