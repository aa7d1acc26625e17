// The fetcher with in-memory sources and a real mailbox file as destination.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>

#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/TQWorkQueue.h"
#include "message/Message.h"
#include "retrieval/MailFetcher.h"
#include "store/BerkleyMessageRepository.h"
#include "support/TestHome.h"

using mirabox::MailFetcher;
using mirabox::Message;
using mirabox::MessageList;

namespace {

// A source that hands out its messages and records what it was asked.
class FakeSource : public mirabox::MessageRepository {
 public:
  // Subjects are numbered from 0, so FakeSource("pop", 3) holds "pop 0", "pop 1" and "pop 2". The
  // fails flag changes nothing here: it takes effect when the messages are retrieved.
  FakeSource(std::string name, int count, bool fails = false) : _name(std::move(name)), _fails(fails) {
    for (int i = 0; i < count; ++i)
      _messages.push_back(Message::messageWithString("From " + _name + " Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: " +
                                                     _name + " " + std::to_string(i) + "\n\nbody\n"));
  }
  size_t numberOfMessages() override { return _messages.size(); }
  std::shared_ptr<Message> messageAtIndex(size_t i) override { return _messages.at(i); }
  std::shared_ptr<mirabox::Header> headerAtIndex(size_t i) override { return _messages.at(i)->header(); }
  bool deleteMessageAtIndex(size_t) override { return true; }
  bool markMessageDeletedAtIndex(bool, size_t) override { return true; }
  void appendMessage(const std::shared_ptr<Message>&) override {}
  bool update() override { return false; }
  // The fetcher names a failed source by this title, which is how a test tells which one failed.
  std::string title() override { return _name; }
  // Asks for deletion after receipt, so an empty deleted list in a test means that the fetcher
  // held back, not that the source wanted to keep its mail.
  bool shouldDeleteAfterRetrieve() override { return true; }
  // The indices are appended in the order of the returned messages, so entry k of the list belongs
  // to message k. The fetcher hands such indices back when it deletes.
  MessageList messagesWithRetrievedIndices(mirabox::IndexList* indices) override {
    // Raised before an index is pushed, so a failing source leaves the caller's list as it was.
    if (_fails) tq::TQException::raise(tq::kInternalInconsistencyException, "%s", "the server went away");
    for (size_t i = 0; i < _messages.size(); ++i) indices->push_back(i);
    return _messages;
  }
  bool deleteMessagesAtIndicesFailureIndex(const mirabox::IndexList& indices, size_t*) override {
    // Replaces the earlier list instead of adding to it: after two calls the last one shows.
    deleted = indices;
    return true;
  }
  mirabox::IndexList deleted;

 private:
  std::string _name;
  bool _fails;
  MessageList _messages;
};

// Runs the main run loop until the fetcher is idle and its notifications are in.
std::vector<std::string> runFetch(MailFetcher& fetcher, std::vector<uint32_t>* counts = nullptr) {
  // The address of this vector also serves as the observer's identity, for adding and for
  // removing.
  std::vector<std::string> seen;
  auto& center = tq::NotificationCenter::defaultCenter();
  for (const char* n : {mirabox::kMailWillFetchNotification, mirabox::kMailFetchedNotification,
                        mirabox::kMailDidFetchNotification})
    center.addObserver(&seen, n, &fetcher, [&seen, counts](const tq::Notification& note) {
      seen.push_back(note.name);
      // A note without a count adds nothing to counts, so that list can be shorter than the list
      // of names.
      if (counts)
        if (auto c = note.value<uint32_t>(mirabox::kMessageCountKey)) counts->push_back(*c);
    });
  EXPECT_TRUE(fetcher.fetch());
  // A fetch that hangs ends here after 20 seconds and fails the caller's expectations instead of
  // blocking the test run.
  auto deadline = tq::RunLoop::Clock::now() + std::chrono::seconds(20);
  // Without a destination no notification is posted, and waiting for one would use up the whole
  // deadline.
  bool expectNotes = fetcher.mailDestination() != nullptr;
  // The fetcher can be idle before its last notification has been delivered on this thread, so the
  // loop also waits until the closing one has arrived.
  while ((fetcher.isFetching() || (expectNotes && (seen.empty() || seen.back() != mirabox::kMailDidFetchNotification))) &&
         tq::RunLoop::Clock::now() < deadline)
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(20));
  // The callback refers to seen and counts, which do not outlive the caller's use of them, so it
  // must be gone before this returns.
  center.removeObserver(&seen);
  return seen;
}

}  // namespace

TEST(MailFetcher, StoresWhatTheFilterKeepsThenDeletesAtTheSource) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::TQWorkQueue::defaultQueue();
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  auto pop = std::make_shared<FakeSource>("pop", 3);
  MailFetcher fetcher;
  fetcher.setMailDestination(active);
  fetcher.addMailSource(pop);
  fetcher.addMailSource(pop);  // the same source twice is fetched once
  // Returning null drops a message. Of the subjects "pop 0" to "pop 2" this matches one, leaving
  // two to store.
  fetcher.setIncomingFilter([](const std::shared_ptr<Message>& m, mirabox::MessageRepository&,
                               mirabox::MessageRepository&) -> std::shared_ptr<Message> {
    return m->header()->subject().value_or("").find("pop 1") != std::string::npos ? nullptr : m;
  });
  std::vector<uint32_t> counts;
  auto seen = runFetch(fetcher, &counts);
  EXPECT_EQ(seen, (std::vector<std::string>{"TQMailWillFetch", "TQMailFetched", "TQMailDidFetch"}));
  // Three messages less the filtered one. Had the source been fetched twice, this would be 4; the
  // deleted list could not show it, since a second call overwrites it with the same indices.
  EXPECT_EQ(counts, (std::vector<uint32_t>{2}));
  EXPECT_EQ(active->numberOfMessages(), 2u);
  // Index 1 is included: a message the filter drops is deleted at the source as well.
  EXPECT_EQ(pop->deleted, (mirabox::IndexList{0, 1, 2}));
  EXPECT_TRUE(fetcher.lastFailures().empty());
}

TEST(MailFetcher, AFailingSourceIsNamedAndTheOthersAreStillFetched) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  auto broken = std::make_shared<FakeSource>("broken", 2, /*fails=*/true);
  auto good = std::make_shared<FakeSource>("good", 1);
  MailFetcher fetcher;
  fetcher.setMailDestination(active);
  // The broken source goes in first, so the message stored from the good one shows that the fetch
  // went on after a failure.
  fetcher.addMailSource(broken);
  fetcher.addMailSource(good);
  runFetch(fetcher);
  ASSERT_EQ(fetcher.lastFailures().size(), 1u);
  EXPECT_EQ(fetcher.lastFailures()[0].first, "broken");
  EXPECT_EQ(fetcher.lastFailures()[0].second, "the server went away");
  EXPECT_TRUE(broken->deleted.empty());
  EXPECT_EQ(active->numberOfMessages(), 1u);
}

TEST(MailFetcher, ADestinationThatCannotBeWrittenDeletesNothing) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  // A directory where the mailbox file should be: every append fails.
  ASSERT_EQ(mkdir((home + "/Active.mbox").c_str(), 0700), 0);
  auto pop = std::make_shared<FakeSource>("pop", 2);
  MailFetcher fetcher;
  fetcher.setMailDestination(active);
  fetcher.addMailSource(pop);
  auto seen = runFetch(fetcher);
  // With nothing stored the middle notification is absent, but the closing one still comes, and
  // runFetch depends on it to stop before its deadline.
  EXPECT_EQ(seen, (std::vector<std::string>{"TQMailWillFetch", "TQMailDidFetch"}));
  EXPECT_TRUE(pop->deleted.empty());
  // The source itself worked; a failure to store is listed too.
  EXPECT_EQ(fetcher.lastFailures().size(), 1u);
}

TEST(MailFetcher, OneFetchAtATimeAndNoDestinationPostsNothing) {
  mirabox::test::TestHome::installFreshHome();
  MailFetcher fetcher;
  auto seen = runFetch(fetcher);
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fetcher.isFetching());

  std::string home = mirabox::test::TestHome::current();
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  fetcher.setMailDestination(active);
  // The filter holds references to these three locals, so the fetch has to be idle before they go
  // out of scope; waitUntilIdle below sees to that.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  fetcher.setIncomingFilter([&](const std::shared_ptr<Message>& msg, mirabox::MessageRepository&,
                                mirabox::MessageRepository&) {
    std::unique_lock<std::mutex> lock(m);
    // Holds the fetch open in the middle, so that the second fetch call surely meets a running
    // one. This works because the filter runs on another thread than the test's. The predicate
    // also covers a release set before the wait begins.
    cv.wait(lock, [&] { return release; });
    return msg;
  });
  fetcher.addMailSource(std::make_shared<FakeSource>("slow", 1));
  ASSERT_TRUE(fetcher.fetch());
  EXPECT_FALSE(fetcher.fetch());  // a second call while running does nothing
  {
    // Changing the flag under the mutex keeps the wakeup from falling between the filter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // Unlike runFetch this does not turn the run loop, so the message is stored by now but the
  // notifications are still queued.
  fetcher.waitUntilIdle();
  EXPECT_EQ(active->numberOfMessages(), 1u);
  // The fetch's notifications wait on the main thread's work queue: posted
  // here, while the fetcher they name still exists, not in a later test.
  tq::TQWorkQueue::defaultQueue().performWork();
}
