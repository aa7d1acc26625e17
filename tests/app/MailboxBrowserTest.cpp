// The mailbox browser's behaviour without a window: the tree (Active first,
// plain order, folders), creating beside the selection, deleting only after
// "Delete" is chosen, moving messages between mailboxes, and the name clash
// when entries are merged in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/MailboxBrowser.h"
#include "app/RepositoryViewer.h"
#include "app/ViewerFixture.h"
#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"

using namespace mirabox;

namespace {

class MailboxBrowserTest : public test::ViewerFixture {
 protected:
  // Marks a folder with a trailing slash, so one comparison checks names, order and kind. It lists
  // the given level only; children are checked separately.
  static std::vector<std::string> names(const std::vector<MailboxBrowser::Node>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name + (n.mailbox ? "" : "/"));
    return out;
  }
};

TEST_F(MailboxBrowserTest, TheTreeListsActiveFirstThenPlainOrderWithFolders) {
  makeMailbox("b", {});
  makeMailbox("A", {});
  makeMailbox("a", {});
  makeMailbox("Projects/X", {});
  MailboxBrowser browser(_mailboxes);
  auto nodes = browser.nodes();
  // Plain order compares character codes, so capitals come first: A, Projects, a, b. Active would
  // sort after A, and stands first only because it is treated specially.
  EXPECT_EQ(names(nodes), (std::vector<std::string>{"Active", "A", "Projects/", "a", "b"}));
  ASSERT_EQ(nodes[2].children.size(), 1u);
  EXPECT_EQ(nodes[2].children[0].path, "Projects/X");
  // Counts mailboxes at every depth and no folders: Active, A, Projects/X, a and b.
  EXPECT_EQ(browser.mailboxes().size(), 5u);
}

TEST_F(MailboxBrowserTest, CreatingNewWithProjectsASelectedMakesItsSibling) {
  makeMailbox("Projects/A", {"x"});
  MailboxBrowser browser(_mailboxes);
  int rebuilt = 0;
  browser.setChangeHandler([&] { ++rebuilt; });
  browser.selectPath("Projects/A");
  ASSERT_TRUE(browser.selectedMailbox());
  // With a mailbox selected, the selected path is the folder that contains it, which is where a
  // new mailbox goes.
  EXPECT_EQ(browser.selectedPath(), _mailboxes + "/Projects");
  ASSERT_TRUE(browser.createMailbox("New"));
  EXPECT_TRUE(tq::FileManager::fileExists(_mailboxes + "/Projects/New.mbox/mbox"));
  // At least one call is required, not exactly one, so the browser is free to rebuild more than
  // once.
  EXPECT_GE(rebuilt, 1);
  EXPECT_TRUE(browser.mailboxAtPath("Projects/New"));
  // A name that would leave the directory is refused with an alert.
  EXPECT_FALSE(browser.createMailbox("../Escape"));
  EXPECT_FALSE(tq::FileManager::fileExists(_home + "/Escape.mbox"));
  EXPECT_EQ(_presenter->alerts.size(), 1u);
}

TEST_F(MailboxBrowserTest, DeletingAsksAndOnlyDeleteGoesOn) {
  makeMailbox("Old", {"x"});
  MailboxBrowser browser(_mailboxes);
  browser.selectPath("Old");
  // The answers are numbered against the order in the recorded text: 1 is Cancel and 0 is Delete,
  // though the text lists Cancel first.
  _presenter->answer = 1;  // "Cancel", the default
  EXPECT_FALSE(browser.deleteSelectedMailbox());
  ASSERT_EQ(_presenter->questions.size(), 1u);
  EXPECT_EQ(_presenter->questions[0], "Confirm Deletion: Permanently delete mailbox Old? [Cancel|Delete]");
  EXPECT_TRUE(tq::FileManager::fileExists(_mailboxes + "/Old.mbox/mbox"));
  _presenter->answer = 0;  // "Delete"
  EXPECT_TRUE(browser.deleteSelectedMailbox());
  EXPECT_FALSE(tq::FileManager::fileExists(_mailboxes + "/Old.mbox"));
  EXPECT_FALSE(browser.mailboxAtPath("Old"));
}

TEST_F(MailboxBrowserTest, TransferMovesTheSelectedMessagesAndMarksThemDeletedAtTheSource) {
  auto work = makeMailbox("Work", {"a", "b", "c"});
  makeMailbox("Archive", {});
  MailboxBrowser browser(_mailboxes);
  RepositoryViewer viewer(work->repository());
  viewer.setSelectedRows({0, 2});
  browser.selectPath("Archive");
  auto archive = browser.selectedMailbox();
  EXPECT_TRUE(browser.canTransferTo(archive, &viewer));
  EXPECT_FALSE(browser.canTransferTo(browser.mailboxAtPath("Work"), &viewer));  // its own mailbox
  // With no destination given, the messages go to the mailbox selected in the browser, here
  // Archive.
  ASSERT_TRUE(browser.transferMessages(viewer));
  auto dest = archive->repository();
  ASSERT_EQ(dest->numberOfMessages(), 2u);
  // Rows 0 and 2 arrive as 0 and 1, in their old order. The subject keeps its final line feed.
  EXPECT_EQ(dest->headerAtIndex(0)->subject(), "a\n");
  EXPECT_EQ(dest->headerAtIndex(1)->subject(), "c\n");
  // The source only marks the moved messages as deleted and does not remove them, which is why it
  // still counts 3 at the end.
  EXPECT_TRUE(work->repository()->headerAtIndex(0)->isDeleted());
  EXPECT_FALSE(work->repository()->headerAtIndex(1)->isDeleted());
  // Moving into its own mailbox is refused with an alert and changes nothing.
  viewer.refreshMessageList();
  viewer.setSelectedRows({0});
  EXPECT_FALSE(browser.transferMessages(viewer, browser.mailboxAtPath("Work")));
  EXPECT_EQ(_presenter->alerts.size(), 1u);
  EXPECT_EQ(work->repository()->numberOfMessages(), 3u);
}

TEST_F(MailboxBrowserTest, MergingClashesOnANameAndJoinsFolders) {
  makeMailbox("Inbox", {});
  makeMailbox("Lists/one", {});
  MailboxBrowser browser(_mailboxes);
  auto other = makeMailbox("Elsewhere", {});

  MailboxDictionary folder;
  folder["two"].mailbox = other;
  MailboxDictionary joining;
  // The dictionary is copied here, so the entry for "two" must already be in it. Two folders of
  // the same name are joined, and one/two end up side by side.
  joining["Lists"].folder = std::make_shared<MailboxDictionary>(folder);
  browser.addMailboxes(joining);
  EXPECT_TRUE(browser.mailboxAtPath("Lists/one"));
  EXPECT_TRUE(browser.mailboxAtPath("Lists/two"));

  MailboxDictionary clashing;
  clashing["Inbox"].mailbox = other;
  // Caught by hand because both the exception's name and its reason are checked; FAIL leaves the
  // test if nothing was thrown.
  try {
    browser.addMailboxes(clashing);
    FAIL() << "no clash raised";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
    EXPECT_NE(e.reason().find("Source object and destination object for mailboxes clash."), std::string::npos);
  }
  // A remote host's clashing entry goes under the host instead; the local one stays.
  auto local = browser.mailboxAtPath("Inbox");
  // The very entries that clashed above are accepted here, since Inbox is placed under the host's
  // name and the two no longer share a path.
  EXPECT_NO_THROW(browser.addMailboxesOfHost("imap.example.org", clashing));
  EXPECT_EQ(browser.mailboxAtPath("Inbox"), local);
  EXPECT_EQ(browser.mailboxAtPath("imap.example.org/Inbox"), other);
}

TEST_F(MailboxBrowserTest, UnreadCountsComeFromEachMailbox) {
  auto work = makeMailbox("Work", {"a", "b"});
  MailboxBrowser browser(_mailboxes);
  EXPECT_EQ(MailboxBrowser::unreadCount(*work), 2u);
  // The count follows the header at once, with no refresh of the browser: two unread messages
  // become one.
  work->repository()->headerAtIndex(0)->setRead(true);
  EXPECT_EQ(MailboxBrowser::unreadCount(*work), 1u);
}

}  // namespace
