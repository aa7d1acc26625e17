// The message list's quick filter (sender and subject from the table of
// contents, as the user types) and the text find of a shown message.
#include <gtest/gtest.h>

#include "app/MessageFinder.h"
#include "app/RepositoryViewer.h"
#include "app/ViewerFixture.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedBerkleyMessageRepository.h"

using namespace mirabox;

namespace {

class QuickFilter : public test::ViewerFixture {
 protected:
  std::vector<std::string> listed(RepositoryViewer& viewer) {
    std::vector<std::string> out;
    for (size_t r = 0; r < viewer.rowCount(); ++r)
      out.push_back(viewer.headerAtRow(r)->decodedStringForKey("Subject:").value_or(""));
    return out;
  }
};

}  // namespace

TEST_F(QuickFilter, NarrowsAsTheUserTypesAndWidensAgain) {
  auto mailbox = makeMailbox("Active", {"Invoice 42", "Lunch", "invoices for May", "Travel", "Re: Invoice 42"});
  RepositoryViewer viewer(mailbox->repository());
  size_t changes = 0;
  viewer.setChangeHandler([&] { ++changes; });
  viewer.setSelectedRows({3});
  struct Step {
    std::string text;
    std::vector<std::string> rows;
  };
  const std::vector<Step> typing = {
      {"e", {"Invoice 42", "Lunch", "invoices for May", "Travel", "Re: Invoice 42"}},  // every "Sender N"
      {"i", {"Invoice 42", "invoices for May", "Re: Invoice 42"}},
      {"in", {"Invoice 42", "invoices for May", "Re: Invoice 42"}},
      {"inv", {"Invoice 42", "invoices for May", "Re: Invoice 42"}},
      {"invoices", {"invoices for May"}},
      {"invoicesx", {}},
      {"inv", {"Invoice 42", "invoices for May", "Re: Invoice 42"}},
      {"sender 4", {"Travel"}},         // the sender's text in the table
      {"SENDER4@EXAMPLE", {"Travel"}},  // and its address, case ignored
      {"", {"Invoice 42", "Lunch", "invoices for May", "Travel", "Re: Invoice 42"}},
  };
  for (const auto& step : typing) {
    viewer.setFilterText(step.text);
    EXPECT_EQ(listed(viewer), step.rows) << "\"" << step.text << "\"";
    EXPECT_EQ(viewer.totalsLine().substr(0, viewer.totalsLine().find(' ')), std::to_string(step.rows.size()))
        << step.text;
  }
  EXPECT_GE(changes, typing.size());
  // The filter stays through a refresh, and a message marked deleted leaves it.
  viewer.setFilterText("invoice");
  viewer.setSelectedRows({0});
  ASSERT_TRUE(viewer.deleteSelectedMessages());
  EXPECT_EQ(listed(viewer), (std::vector<std::string>{"invoices for May", "Re: Invoice 42"}));
}

TEST_F(QuickFilter, ReadsNoMessageOfALocalMailbox) {
  auto mailbox = makeMailbox("Active", {"alpha", "beta", "gamma"}, 4096);
  auto repository = std::dynamic_pointer_cast<CachedBerkleyMessageRepository>(mailbox->repository());
  ASSERT_TRUE(repository);
  // A fresh repository over the table the first one wrote: no header made yet.
  auto fresh = std::make_shared<CachedBerkleyMessageRepository>(repository->path());
  fresh->initializeMessageOffsets();
  auto [from, subject] = fresh->recordTextsAtIndex(1);
  EXPECT_EQ(subject, "beta");
  EXPECT_EQ(from, "Sender 2 <sender2@example.org>");
  RepositoryViewer viewer(fresh);
  viewer.setFilterText("gam");
  ASSERT_EQ(viewer.rowCount(), 1u);
  EXPECT_EQ(viewer.indexAtRow(0), 2u);
}

TEST(TextFind, NextAndPreviousWithWrapAroundNeverInsideTheSelection) {
  struct Case {
    std::u16string text, needle;
    size_t selection, length;
    bool forward;
    std::optional<std::pair<size_t, size_t>> expected;
  };
  const std::vector<Case> cases = {
      {u"abcabc", u"abc", 3, 3, true, std::make_pair(0, 3)},   // on the second: wraps to the first
      {u"abcabc", u"abc", 0, 3, true, std::make_pair(3, 6)},   // on the first: the second
      {u"abcabc", u"abc", 3, 3, false, std::make_pair(0, 3)},  // backwards from the second
      {u"abcabc", u"abc", 0, 3, false, std::make_pair(3, 6)},  // backwards wraps to the end
      {u"xx abc yy", u"abc", 3, 3, true, std::nullopt},        // only inside the selection
      {u"Invoice and invoice", u"INVOICE", 0, 0, true, std::make_pair(0, 7)},
      {u"Invoice and invoice", u"INVOICE", 0, 7, true, std::make_pair(12, 19)},
      {u"abc", u"", 0, 0, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageFinder::findInText(c.text, c.needle, c.selection, c.length, c.forward, true, true), c.expected)
        << std::string(c.text.begin(), c.text.end()) << " at " << c.selection;
  EXPECT_EQ(MessageFinder::findInText(u"abcabc", u"abc", 3, 3, true, /*wrap=*/false, true), std::nullopt);
  EXPECT_EQ(MessageFinder::findInText(u"Abc", u"abc", 0, 0, true, true, /*ignoreCase=*/false), std::nullopt);
}
