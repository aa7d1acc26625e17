// Opening a mailbox as the desktop does it (the mailbox's repository made
// and brought up to date on a worker thread) while the fetcher appends to
// that very mailbox on its own thread: the repository's lock keeps the two
// apart, nothing is lost and the table of contents describes the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "foundation/RunLoop.h"
#include "message/Message.h"
#include "retrieval/MailFetcher.h"
#include "store/BerkleyMailbox.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/Mailbox.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

// A source that hands out its messages once.
class ListSource : public MessageRepository {
 public:
  explicit ListSource(int count) {
    for (int i = 0; i < count; ++i)
      _messages.push_back(
          Message::messageWithString("From s@example.org Thu Dec 31 04:24:21 2026\nFrom: s@example.org\n"
                                     "Subject: fetched " +
                                     std::to_string(i) + "\n\nbody\n"));
  }
  size_t numberOfMessages() override { return _messages.size(); }
  std::shared_ptr<Message> messageAtIndex(size_t i) override { return _messages.at(i); }
  std::shared_ptr<Header> headerAtIndex(size_t i) override { return _messages.at(i)->header(); }
  bool deleteMessageAtIndex(size_t) override { return true; }
  bool markMessageDeletedAtIndex(bool, size_t) override { return true; }
  void appendMessage(const std::shared_ptr<Message>&) override {}
  bool update() override { return false; }
  std::string title() override { return "list"; }
  bool shouldDeleteAfterRetrieve() override { return false; }
  MessageList messagesWithRetrievedIndices(IndexList* indices) override {
    for (size_t i = 0; i < _messages.size(); ++i) indices->push_back(i);
    return _messages;
  }

 private:
  MessageList _messages;
};

}  // namespace

TEST(OpenWhileFetching, TheWorkerAndTheFetchDoNotRaceForOneMailbox) {
  std::string home = test::TestHome::installFreshHome();
  Mailbox::resetMailboxPath();
  std::string dir = home + "/Mailboxes/Active.mbox";
  mkdir((home + "/Mailboxes").c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  {
    std::ofstream out(dir + "/mbox", std::ios::binary);
    for (int i = 0; i < 50; ++i)
      out << "From old@example.org Mon Jan  1 10:00:00 2024\nFrom: old@example.org\nSubject: old " << i
          << "\n\nbody\n\n";
  }
  auto mailbox = BerkleyMailbox::mailboxWithPath(dir + "/mbox");

  MailFetcher fetcher;
  fetcher.addMailSource(std::make_shared<ListSource>(300));
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  // The opening worker: makes the repository and brings it up to date, over and over.
  std::thread opener([&] {
    while (!stop.load()) {
      auto repo = mailbox->repository();
      repo->update();
      (void)repo->numberOfMessages();
      if (repo->numberOfMessages()) (void)repo->headerAtIndex(repo->numberOfMessages() - 1)->subject();
      ++opened;
    }
  });
  while (opened.load() == 0) std::this_thread::yield();
  fetcher.setMailDestination(mailbox->repository());
  ASSERT_TRUE(fetcher.fetch());
  fetcher.waitUntilIdle();
  stop = true;
  opener.join();
  tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(300));

  EXPECT_EQ(mailbox->repository()->numberOfMessages(), 350u);
  EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(dir + "/mbox"));
  // The file itself holds every message once.
  std::ifstream in(dir + "/mbox", std::ios::binary);
  std::string line;
  int froms = 0;
  while (std::getline(in, line)) froms += line.rfind("From ", 0) == 0;
  EXPECT_EQ(froms, 350);
  fetcher.setMailDestination(nullptr);
  Mailbox::resetMailboxPath();
}
