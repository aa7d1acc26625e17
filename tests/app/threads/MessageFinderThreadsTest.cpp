// The finder's search on its worker over a tree of 20 local mailboxes (in
// folders too): what it finds and where, the results window's repository
// acting on the found messages, and a cancel in the middle of the tree that
// stops it there while the main thread goes on using the mailboxes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/MailboxBrowser.h"
#include "app/MessageFinder.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/TQWorkQueue.h"
#include "store/BerkleyMailbox.h"
#include "store/Mailbox.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

// A source that holds the search until the finder is told to cancel: it
// tells the test it is searching, then asks the progress until that says stop.
class GateRepository : public MessageRepository {
 public:
  std::atomic<bool> entered{false};
  size_t numberOfMessages() override { return 0; }
  std::string title() override { return "gate"; }
  bool shouldDeleteAfterRetrieve() override { return false; }
  bool update() override { return false; }
  IndexList indicesOfMessagesMatching(const MessageQuery&, const SearchProgress& progress, bool* cancelled) override {
    entered = true;
    for (int i = 0; i < 20000; ++i) {  // bounded: 20 s at most
      if (!progress(1, 2)) {
        *cancelled = true;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }
};

class MessageFinderThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    _home = test::TestHome::installFreshHome();
    Mailbox::resetMailboxPath();
    _root = _home + "/Mailboxes";
    mkdir(_root.c_str(), 0700);
    Mailbox::setMailboxPath(_root);
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
    // 20 mailboxes: Active, Box01..Box13 at the top, Folder/Sub14..Sub19.
    write("Active", 0);
    for (int i = 1; i < 20; ++i) {
      char name[32];
      snprintf(name, sizeof name, i < 14 ? "Box%02d" : "Folder/Sub%02d", i);
      mkdir((_root + "/Folder").c_str(), 0700);
      write(name, i);
    }
    _browser = std::make_unique<MailboxBrowser>(_root);
  }
  void TearDown() override {
    _browser.reset();
    Mailbox::resetMailboxPath();
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
  }
  // Three messages; the second mentions "kiwi" in mailboxes 0, 5, 10 and 15.
  void write(const std::string& name, int n) {
    std::string dir = _root + "/" + name + ".mbox";
    mkdir(dir.c_str(), 0700);
    std::ofstream out(dir + "/mbox", std::ios::binary);
    for (int m = 0; m < 3; ++m)
      out << "From s@example.org Mon Jan  1 10:00:00 2024\nFrom: Sender " << n << " <s" << n
          << "@example.org>\nSubject: message " << m << " of " << name << "\n\n"
          << (m == 1 && n % 5 == 0 ? "a kiwi and a pear\n" : "a pear\n") << "\n";
  }
  // Runs the main thread's queue until the finder is done (bounded).
  void waitFor(MessageFinder& finder) {
    for (int i = 0; i < 2000 && finder.isRunning(); ++i) {
      tq::TQWorkQueue::defaultQueue().performWork();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(finder.isRunning());
  }
  std::string _home, _root;
  std::unique_ptr<MiraboxDefaultHandler> _handler;
  std::unique_ptr<MailboxBrowser> _browser;
};

}  // namespace

TEST_F(MessageFinderThreads, FindsInOneMailboxAndInEveryMailboxOfTheTree) {
  auto sources = MessageFinder::localMailboxes(*_browser);
  ASSERT_EQ(sources.size(), 20u);
  EXPECT_EQ(sources.front().name, "Active");
  MessageFinder::setFindString("KIWI");  // case ignored: "CaseSensitiveFind" is YES
  MessageFinder finder;
  finder.setField(MessageQuery::Field::Body);
  MessageFinder::Results seen;
  finder.setFinishedHandler([&](const MessageFinder::Results& r) { seen = r; });

  // One mailbox: the current window's repository.
  auto box05 = _browser->mailboxAtPath("Box05");
  ASSERT_TRUE(box05);
  ASSERT_TRUE(finder.start({MessageFinder::Source{"Box05", box05->repository(), nullptr}}));
  waitFor(finder);
  EXPECT_EQ(seen.count, 1u);
  EXPECT_EQ(finder.status(), "1 found");
  ASSERT_TRUE(seen.repository);
  EXPECT_EQ(seen.repository->title(), "Results from find of \"KIWI\"");

  // Every mailbox: the four that mention it, in the tree's order.
  ASSERT_TRUE(finder.start(sources));
  waitFor(finder);
  EXPECT_EQ(finder.status(), "4 found");
  ASSERT_TRUE(seen.repository);
  std::vector<std::string> where;
  for (size_t i = 0; i < seen.repository->numberOfMessages(); ++i)
    where.push_back(seen.repository->headerAtIndex(i)->decodedStringForKey("Subject:").value_or(""));
  EXPECT_EQ(where, (std::vector<std::string>{"message 1 of Active", "message 1 of Box05", "message 1 of Box10",
                                             "message 1 of Folder/Sub15"}));
  // The results act on the mailboxes: marking one deleted marks it at its source.
  ASSERT_TRUE(seen.repository->markMessageDeletedAtIndex(true, 3));
  EXPECT_TRUE(_browser->mailboxAtPath("Folder/Sub15")->repository()->headerAtIndex(1)->isDeleted());

  // Nothing there: "Not found"; a pattern that does not compile does not start.
  MessageFinder::setFindString("papaya");
  ASSERT_TRUE(finder.start(sources));
  waitFor(finder);
  EXPECT_EQ(finder.status(), "Not found");
  EXPECT_FALSE(seen.repository);
  MessageFinder::setFindString("a\\(");
  finder.setRegularExpression(true);
  EXPECT_FALSE(finder.start(sources));
  EXPECT_FALSE(finder.isRunning());
  EXPECT_FALSE(finder.status().empty());
}

TEST_F(MessageFinderThreads, ACancelMidwayStopsTheSearchWhileTheMailboxesStayUsable) {
  auto sources = MessageFinder::localMailboxes(*_browser);
  auto gate = std::make_shared<GateRepository>();
  // Halfway down the tree: after Box05 (which mentions it), before Box10.
  sources.insert(sources.begin() + 8, MessageFinder::Source{"gate", gate, nullptr});
  MessageFinder::setFindString("kiwi");
  MessageFinder finder;
  MessageFinder::Results seen;
  finder.setFinishedHandler([&](const MessageFinder::Results& r) { seen = r; });
  ASSERT_TRUE(finder.start(sources));
  for (int i = 0; i < 2000 && !gate->entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(gate->entered.load());
  EXPECT_TRUE(finder.isRunning());
  EXPECT_GT(finder.progress(), 0.3);
  EXPECT_LT(finder.progress(), 0.5);
  // The main thread reads and marks the mailboxes meanwhile.
  auto box10 = _browser->mailboxAtPath("Box10")->repository();
  EXPECT_EQ(box10->headerAtIndex(2)->decodedStringForKey("Subject:").value_or(""), "message 2 of Box10");
  box10->headerAtIndex(0)->setRead(true);
  finder.cancel();
  waitFor(finder);
  EXPECT_TRUE(seen.cancelled);
  EXPECT_EQ(seen.count, 2u);  // Active and Box05; Box10 and Folder/Sub15 were never searched
  EXPECT_EQ(finder.status(), "Cancelled (2 found)");
}

TEST_F(MessageFinderThreads, TheFindTextIsSharedAndAChangeIsAnnounced) {
  int told = 0;
  tq::NotificationCenter::defaultCenter().addObserver(this, kFindPasteboardDidChangeNotification, nullptr,
                                                      [&](const tq::Notification&) { ++told; });
  MessageFinder::setFindString("one");
  MessageFinder::setFindString("one");
  MessageFinder a, b;
  EXPECT_EQ(MessageFinder::findString(), "one");
  MessageFinder::setFindString("two");
  EXPECT_EQ(told, 2);
  tq::NotificationCenter::defaultCenter().removeObserver(this);
  // The case switch is the "CaseSensitiveFind" setting, stored at once.
  MessageFinder::setIgnoresCase(false);
  EXPECT_FALSE(tq::TQUserDefaults::standardUserDefaults().boolForKey("CaseSensitiveFind"));
  MessageFinder::setIgnoresCase(true);
  EXPECT_TRUE(MessageFinder::ignoresCase());
}
