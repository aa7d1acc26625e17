// The message list's behaviour without a window: sorting, the totals line,
// showing (and so reading) a message, full-header mode, deleting with the
// row selected afterwards, the undo stack, compaction.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/RepositoryViewer.h"
#include "app/ViewerFixture.h"
#include "foundation/ByteCountText.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationQueue.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedBerkleyMessageRepository.h"

using namespace mirabox;

namespace {

// Fixture for viewers over small generated mailboxes. Deleted messages are hidden unless a test
// turns them on, so a delete normally shortens the list; the helpers turn rows and selection into
// subjects, which stay readable when row numbers shift.
class RepositoryViewerTest : public test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    defaults().setBool(false, "DisplayDeletedMessages");
  }
  static tq::TQUserDefaults& defaults() { return tq::TQUserDefaults::standardUserDefaults(); }
  std::shared_ptr<MessageRepository> repo(const std::vector<std::string>& subjects) {
    return makeMailbox("Work", subjects)->repository();
  }
  // The header's subject still carries its line ending, which must go before it can equal a plain
  // literal. A message without a subject gives "?".
  static std::string subjectOf(const Header& h) {
    return std::string(Header::removingNewlineTermination(h.subject().value_or("?")));
  }
  static std::vector<std::string> subjectsOfRows(RepositoryViewer& v) {
    std::vector<std::string> out;
    for (size_t r = 0; r < v.rowCount(); ++r) out.push_back(subjectOf(*v.headerAtRow(r)));
    return out;
  }
  // Anything but a single selected row gives a text such as "<0 selected>", so a wrong selection
  // shows up in the failure output and no row is looked up in an empty selection.
  static std::string subjectOfSelection(RepositoryViewer& v) {
    if (v.selectedRows().size() != 1) return "<" + std::to_string(v.selectedRows().size()) + " selected>";
    return subjectOf(*v.headerAtRow(v.selectedRows()[0]));
  }
};

TEST_F(RepositoryViewerTest, ByteFormatterAtTheKilobyteMegabyteBoundary) {
  struct Case {
    uint64_t bytes;
    // The unit changes at 100 KB, not at 1 MB: 102399 / 1024 rounds to 100.0KB, while one byte
    // more is 102400 / 1048576 = 0.0977, shown as 0.098MB. Decimals drop from three to one as the
    // megabytes grow.
    const char* text;
  } cases[] = {{0, "0.0KB"}, {102399, "100.0KB"}, {102400, "0.098MB"}, {1048576, "1.00MB"}, {10485760, "10.0MB"}};
  for (const auto& c : cases) EXPECT_EQ(tq::ByteCountText::stringForBytes(c.bytes), c.text) << c.bytes;
}

TEST_F(RepositoryViewerTest, SortsByTheMethodAndAMissingMethodMeansNumber) {
  RepositoryViewer v(repo({"banana", "Apple", "cherry"}));
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"banana", "Apple", "cherry"}));
  // A static call, yet the open viewer must follow it: no refresh comes before the next check.
  RepositoryViewer::switchToSorting("Subject");
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"Apple", "banana", "cherry"}));
  EXPECT_EQ(*defaults().stringForKey("MessageSortingMethod"), "Subject");
  // Absent everywhere (the registered value removed too): the repository's order, no exception.
  defaults().removeObjectForKey("MessageSortingMethod");
  // Removing the user's value alone would leave the registered default to be found, and the
  // fallback to "Number" would go untested.
  defaults().removeVolatileDomainForName(tq::kTQRegistrationDomain);
  ASSERT_FALSE(defaults().stringForKey("MessageSortingMethod"));
  EXPECT_EQ(RepositoryViewer::sortingMethod(), "Number");
  EXPECT_NO_THROW(v.refreshMessageList());
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"banana", "Apple", "cherry"}));
}

TEST_F(RepositoryViewerTest, DateAndSizeOrdersFromTheTableEqualTheHeaderComparators) {
  // Dates repeated and missing, sizes repeated: the table's fast order must
  // be the comparators' order.
  std::string dir = _mailboxes + "/Sort.mbox";
  mkdir(dir.c_str(), 0700);
  struct Msg {
    const char* date;
    size_t body;
  } msgs[] = {{"Tue, 2 Jan 2024 10:00:00 +0000", 10}, {nullptr, 30}, {"Mon, 1 Jan 2024 10:00:00 +0000", 30},
              {"Tue, 2 Jan 2024 10:00:00 +0000", 50}, {nullptr, 10}, {"Sun, 31 Dec 2023 23:00:00 +0000", 30}};
  std::string text;
  for (size_t i = 0; i < std::size(msgs); ++i) {
    text += "From s@example.org Mon Jan  1 10:00:00 2024\nFrom: s" + std::to_string(i) + "@example.org\n";
    if (msgs[i].date) text += std::string("Date: ") + msgs[i].date + "\n";
    text += "Subject: m" + std::to_string(i) + "\n\n" + std::string(msgs[i].body, 'b') + "\n\n";
  }
  // The same text is stored twice: the plain copy supplies headers for the comparators, the one in
  // Sort.mbox is read through the cached repository.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(dir + "/mbox", text, 0600));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(_home + "/plain-copy", text, 0600));
  auto plain = BerkleyMessageRepository::repositoryWithPath(_home + "/plain-copy");
  for (const char* method : {"Date", "Size"}) {
    SCOPED_TRACE(method);
    RepositoryViewer::switchToSorting(method);
    HeaderList headers = plain->headers();
    std::vector<size_t> expected(headers.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    // Whatever is not "Date" is compared by size, so a third method in the loop needs its own
    // comparator here.
    auto compare = std::string(method) == "Date" ? &Header::compareByDate : &Header::compareBySize;
    // Stable, so messages the comparator finds equal keep their repository order. The viewer has
    // to settle ties the same way for the two index lists to match.
    std::stable_sort(expected.begin(), expected.end(), [&](size_t a, size_t b) {
      return ((*headers[a]).*compare)(*headers[b]) == ComparisonResult::Ascending;
    });
    // A fresh repository: nothing but its records to go by.
    auto cached = std::make_shared<CachedBerkleyMessageRepository>(dir + "/mbox");
    cached->initializeMessageOffsets();
    RepositoryViewer v(cached);
    EXPECT_EQ(v.sortedIndices(), expected);
  }
}

TEST_F(RepositoryViewerTest, TotalsLineShowsDeletedOnlyWhenSomeAreMarked) {
  auto r = repo({"one", "two", "three"});
  RepositoryViewer v(r);
  // Summed before the delete, since those bytes afterwards split between the two figures of the
  // line.
  uint64_t all = r->headerAtIndex(0)->size() + r->headerAtIndex(1)->size() + r->headerAtIndex(2)->size();
  EXPECT_EQ(v.totalsLine(), "3 messages (" + tq::ByteCountText::stringForBytes(all) + ")");
  v.setSelectedRows({1});
  ASSERT_TRUE(v.deleteSelectedMessages());
  // Deleting only marks the message, so it is still found at repository index 1 although its row
  // has gone from the list.
  uint64_t two = r->headerAtIndex(1)->size();
  EXPECT_EQ(v.totalsLine(), "2 messages (" + tq::ByteCountText::stringForBytes(all - two) + ") - 1 deleted (" +
                                tq::ByteCountText::stringForBytes(two) + ")");
}

TEST_F(RepositoryViewerTest, ShowingMarksReadTheSameRowTwiceIsNotRedisplayedFullHeaderShowsTheRawMessage) {
  auto r = repo({"one", "two"});
  RepositoryViewer v(r);
  int displays = 0;
  v.setDisplayHandler([&] { ++displays; });
  EXPECT_EQ(v.firstUnreadRow(), std::optional<size_t>(0));
  v.setSelectedRows({0});
  // messageSelected() returns true when it changed what is shown. That is why the repeated call
  // below gives false and leaves the display count at 1, while asking for the full header shows
  // the same row anew.
  EXPECT_TRUE(v.messageSelected());
  EXPECT_TRUE(r->headerAtIndex(0)->isRead());
  EXPECT_NE(v.messageText().string().find("Body of one"), std::string::npos);
  EXPECT_EQ(v.messageText().string().find("Subject:"), std::string::npos);
  EXPECT_FALSE(v.messageSelected());  // the same row again
  EXPECT_EQ(displays, 1);
  EXPECT_TRUE(v.messageSelected(/*fullHeader=*/true));
  EXPECT_TRUE(v.showsFullHeader());
  EXPECT_NE(v.messageText().string().find("Subject: one"), std::string::npos);
  EXPECT_NE(v.messageText().string().find("Body of one"), std::string::npos);
  // Several rows: nothing shown.
  v.setSelectedRows({0, 1});
  // Going from one shown message to none is a change as well, hence true with an empty text.
  EXPECT_TRUE(v.messageSelected());
  EXPECT_FALSE(v.shownRow());
  EXPECT_EQ(v.messageText().string(), "");
}

TEST_F(RepositoryViewerTest, TheRowSelectedAfterADelete) {
  struct Case {
    const char* what;
    bool showDeleted;
    std::vector<size_t> select;
    const char* expected;
  } cases[] = {
      {"last row, deleted hidden: the row above", false, {4}, "d"},
      {"first row, deleted hidden: the new row 0", false, {0}, "b"},
      {"middle block, deleted hidden: the row after it", false, {1, 2}, "d"},
      {"the whole list but the first, deleted hidden", false, {1, 2, 3, 4}, "a"},
      {"last row, deleted shown: the row before", true, {4}, "d"},
      {"middle, deleted shown: the row after", true, {1, 2}, "d"},
  };
  // With deleted hidden, removing rows 1 and 2 leaves a, d, e, and the selection lands on row 1,
  // "d". With them shown all five rows stay, and it moves on to row 3, again "d". If nothing
  // follows the block, the row before it is taken.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defaults().setBool(c.showDeleted, "DisplayDeletedMessages");
    // The mailbox number comes from the address of c within cases, so the loop must bind c by
    // reference; a copy would lie outside the array.
    RepositoryViewer v(
        makeMailbox(std::string("Case") + std::to_string(&c - cases), {"a", "b", "c", "d", "e"})->repository());
    v.setSelectedRows(c.select);
    ASSERT_TRUE(v.deleteSelectedMessages());
    EXPECT_EQ(subjectOfSelection(v), c.expected);
    EXPECT_EQ(v.rowCount(), c.showDeleted ? 5u : 5u - c.select.size());
  }
}

TEST_F(RepositoryViewerTest, DeletingEverythingLeavesNoSelectionAndNothingSelectedBeeps) {
  RepositoryViewer v(repo({"a", "b"}));
  // A new viewer has no selection, so there is nothing to delete and the call returns false.
  EXPECT_FALSE(v.deleteSelectedMessages());
  v.setSelectedRows({0, 1});
  ASSERT_TRUE(v.deleteSelectedMessages());
  EXPECT_EQ(v.rowCount(), 0u);
  EXPECT_TRUE(v.selectedRows().empty());
}

TEST_F(RepositoryViewerTest, UndeleteTakesTheLastBatchThenTheLastDeletedInDisplayOrder) {
  auto r = repo({"a", "b", "c", "d", "e", "f"});
  // Marked through the repository and not through the viewer, so "f" never enters the undo stack;
  // it can come back only by the fallback used once the stack is empty.
  r->markMessageDeletedAtIndex(true, 5);  // deleted before this window existed
  RepositoryViewer v(r);
  for (const char* subject : {"a", "b", "c"}) {
    // Rows are looked up by subject because each delete moves the rest up: "a", "b" and "c" are
    // all at row 0 when their turn comes.
    for (size_t row = 0; row < v.rowCount(); ++row)
      if (subjectOf(*v.headerAtRow(row)) == subject) v.setSelectedRows({row});
    ASSERT_TRUE(v.deleteSelectedMessages());
  }
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"d", "e"}));
  // One batch for each delete call; "f" is not counted.
  EXPECT_EQ(v.undoDepth(), 3u);
  ASSERT_TRUE(v.undeleteSelectedMessages());
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"c", "d", "e"}));  // the last batch only
  ASSERT_TRUE(v.undeleteSelectedMessages());
  ASSERT_TRUE(v.undeleteSelectedMessages());
  EXPECT_EQ(v.undoDepth(), 0u);
  // The stack is empty: the deleted message last in display order comes back.
  ASSERT_TRUE(v.undeleteSelectedMessages());
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_FALSE(v.undeleteSelectedMessages());  // nothing left to undelete
}

TEST_F(RepositoryViewerTest, CompactRemovesTheDeletedAndEmptiesTheUndoStack) {
  auto r = repo({"a", "b", "c"});
  RepositoryViewer v(r);
  v.setSelectedRows({1});
  ASSERT_TRUE(v.deleteSelectedMessages());
  // Until now "b" was only marked. Compacting takes it out of the repository and moves "c" from
  // index 2 to 1, so an undo entry kept from before would no longer fit the messages.
  ASSERT_TRUE(v.compactMailbox());
  EXPECT_EQ(r->numberOfMessages(), 2u);
  EXPECT_EQ(v.undoDepth(), 0u);
  EXPECT_EQ(subjectsOfRows(v), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(_presenter->alerts.empty());
}

TEST_F(RepositoryViewerTest, ReadingAndMarkingFollowTheRepository) {
  auto r = repo({"a", "b"});
  RepositoryViewer v(r);
  EXPECT_EQ(v.unreadCount(), 2u);
  v.setSelectedRows({0, 1});
  ASSERT_TRUE(v.markSelectedMessagesRead(true));
  EXPECT_EQ(v.unreadCount(), 0u);
  EXPECT_FALSE(v.firstUnreadRow());
  // Acts on the same two rows without selecting them again: marking must leave the selection
  // alone.
  ASSERT_TRUE(v.markSelectedMessagesRead(false));
  EXPECT_EQ(v.firstUnreadRow(), std::optional<size_t>(0));
  // A new message appended elsewhere shows after the repository says so.
  int refreshed = 0;
  v.setChangeHandler([&] { ++refreshed; });
  auto other = makeMailbox("Other", {"new"});
  r->appendMessage(other->repository()->messageAtIndex(0));
  // Delivers queued notifications now, as no run loop turns in this test.
  tq::NotificationQueue::defaultQueue().flush();
  v.refreshMessageList();
  EXPECT_EQ(v.rowCount(), 3u);
  // Only a lower bound, since both the notification and the explicit refresh may call the handler.
  EXPECT_GE(refreshed, 1);
}

}  // namespace
