// The generic operations of the repository contract over a small store in
// memory, and the composite of found messages that reaches its sources
// through their header objects even after they renumbered their messages.
#include <gtest/gtest.h>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"
#include "message/SimpleBody.h"
#include "store/BerkleyMessageRepository.h"
#include "store/CompositeMessageRepository.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

// Messages in a vector; marking can be made to fail at one index.
class MemoryRepository : public MessageRepository {
 public:
  explicit MemoryRepository(std::vector<std::string> subjects) {
    for (const auto& s : subjects) appendMessage(Message::messageWithString("Subject: " + s + "\n\nbody of " + s + "\n"));
  }
  size_t numberOfMessages() override { return _messages.size(); }
  std::shared_ptr<Message> messageAtIndex(size_t i) override { return _messages.at(i); }
  std::shared_ptr<Header> headerAtIndex(size_t i) override { return _messages.at(i)->header(); }
  // An index past the end returns false and changes nothing, which the bulk deletion test uses as
  // its failing step. After an erase each remaining header gets its position as its new index, so
  // header index and position stay equal.
  bool deleteMessageAtIndex(size_t i) override {
    if (i >= _messages.size()) return false;
    _messages.erase(_messages.begin() + static_cast<long>(i));
    for (size_t k = 0; k < _messages.size(); ++k) _messages[k]->header()->setIndex(k);
    return true;
  }
  bool markMessageDeletedAtIndex(bool flag, size_t i) override {
    // Compared as signed, so that the default of -1 matches no message. The flag is left as it was
    // on a failure.
    if (static_cast<long>(i) == failMarkingAt) return false;
    _messages.at(i)->header()->setDeleted(flag);
    return true;
  }
  void appendMessage(const std::shared_ptr<Message>& m) override {
    m->header()->setIndex(_messages.size());
    _messages.push_back(m);
  }
  bool update() override { return false; }
  std::string title() override { return "memory"; }
  bool shouldDeleteAfterRetrieve() override { return false; }
  // Subjects keep the line feed that ends the header line, which is why the tests compare them
  // with lines(). The optional is dereferenced unchecked, so each message needs a Subject.
  std::vector<std::string> subjects() {
    std::vector<std::string> out;
    for (const auto& m : _messages) out.push_back(*m->header()->subject());
    return out;
  }
  long failMarkingAt = -1;

 private:
  MessageList _messages;
};

std::vector<std::string> lines(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* n : names) out.push_back(std::string(n) + "\n");
  return out;
}

TEST(RepositoryContractTest, BulkDeletionShiftsTheLaterIndices) {
  auto repo = std::make_shared<MemoryRepository>(std::vector<std::string>{"0", "1", "2", "3", "4", "5"});
  // The indices count positions before the call. Taken one after another without adjustment, 2
  // would remove "2", 3 would then remove "4", and 5 would lie past the four left.
  EXPECT_TRUE(repo->deleteMessagesAtIndices({2, 3, 5}));
  EXPECT_EQ(repo->subjects(), lines({"0", "1", "4"}));
  size_t failure = 99;
  // Three messages are left, so 5 fails after 0 has been removed. The failure index comes back as
  // the caller gave it, not lowered for the message already gone; the 99 above could not be
  // mistaken for it.
  EXPECT_FALSE(repo->deleteMessagesAtIndicesFailureIndex({0, 5}, &failure));
  EXPECT_EQ(failure, 5u);
  EXPECT_EQ(repo->subjects(), lines({"1", "4"}));  // the done step stays done
  EXPECT_TRUE(repo->compact());                    // nothing marked
  EXPECT_EQ(repo->numberOfMessages(), 2u);
  repo->headerAtIndex(0)->setDeleted(true);
  EXPECT_TRUE(repo->compact());
  EXPECT_EQ(repo->subjects(), lines({"4"}));
  EXPECT_TRUE(repo->deleteAllMessages());
  EXPECT_EQ(repo->numberOfMessages(), 0u);
  // The base class can be made on its own, but its numberOfMessages() throws; a store has to
  // override it.
  EXPECT_THROW(MessageRepository().numberOfMessages(), tq::TQException);
}

TEST(RepositoryContractTest, UnreadCountFollowsDisplayDeletedMessages) {
  auto repo = std::make_shared<MemoryRepository>(std::vector<std::string>{"a", "b", "c"});
  // "a" is read, "b" is unread but deleted, "c" is plainly unread: the count is 1 ("c") while
  // deleted messages are hidden and 2 ("b" and "c") while they are shown.
  repo->headerAtIndex(0)->setRead(true);
  repo->headerAtIndex(1)->setDeleted(true);
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  defaults.setBool(false, "DisplayDeletedMessages");
  EXPECT_EQ(repo->unreadCount(), 1u);
  defaults.setBool(true, "DisplayDeletedMessages");
  EXPECT_EQ(repo->unreadCount(), 2u);
  // The standard defaults outlive this test, so the key goes away again for the tests after it.
  defaults.removeObjectForKey("DisplayDeletedMessages");
}

TEST(RepositoryContractTest, ATransferWhoseMarkingFailsKeepsTheCopies) {
  auto source = std::make_shared<MemoryRepository>(std::vector<std::string>{"a", "b", "c"});
  auto destination = std::make_shared<MemoryRepository>(std::vector<std::string>{});
  std::vector<std::string> seen;
  int observer;
  for (const char* name : {kMessagesWillTransferNotification, kMessagesDidTransferNotification})
    tq::NotificationCenter::defaultCenter().addObserver(&observer, name, source.get(), [&](const tq::Notification& n) {
      auto indices = n.value<IndexList>(kTransferIndicesKey);
      seen.push_back(n.name + " " + std::to_string(indices ? indices->size() : 0));
    });
  EXPECT_TRUE(destination->transferMessagesAtIndicesFromRepository({0, 2}, *source));
  EXPECT_EQ(destination->subjects(), lines({"a", "c"}));
  EXPECT_TRUE(source->headerAtIndex(0)->isDeleted());  // still there until compacted
  EXPECT_EQ(source->numberOfMessages(), 3u);
  source->failMarkingAt = 1;
  // "b" has been appended before its marking fails, so a failed transfer leaves the message in
  // both stores rather than in neither.
  EXPECT_FALSE(destination->transferMessagesAtIndicesFromRepository({1}, *source));
  EXPECT_EQ(destination->subjects(), lines({"a", "c", "b"}));
  // The failed transfer announced itself but posted no second notification, so a Will is not
  // always followed by a Did.
  EXPECT_EQ(seen, (std::vector<std::string>{"TQMessagesWillTransfer 2", "TQMessagesDidTransfer 2",
                                            "TQMessagesWillTransfer 1"}));
  // The callback refers to seen, a local, so it must be unregistered before the test returns.
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
}

TEST(RepositoryContractTest, ACombinedSearchListsAMessageOnce) {
  auto repo = std::make_shared<MemoryRepository>(std::vector<std::string>{"apple pie", "banana", "cherry"});
  // With this body "banana" matches through its body alone, so the search has to look at both
  // parts to find two messages.
  repo->messageAtIndex(1)->setBody(SimpleBody::bodyWithString("an apple a day\n"));
  auto found = repo->findMessagesContainingStringOptions("APPLE", kCaseInsensitiveSearch);
  ASSERT_EQ(found.size(), 2u);  // "apple pie" matches in its header and its body
  EXPECT_EQ(indexInMessageRepository(*found[0]), 0u);
  EXPECT_EQ(indexInMessageRepository(*found[1]), 1u);
  EXPECT_EQ(messageRepository(*found[1]), repo);
  EXPECT_TRUE(repo->findMessagesContainingStringInBodyOptions("APPLE", 0).empty());
}

TEST(CompositeRepositoryTest, NeedsBothSourceEntries) {
  CompositeMessageRepository composite;
  // Neither the source index nor the source repository is set on this message; setting the index
  // alone, below, is still not enough.
  auto bare = Message::messageWithString("Subject: x\n\n");
  EXPECT_THROW(composite.appendMessage(bare), tq::TQException);
  setIndexInMessageRepository(*bare, 0);
  EXPECT_THROW(composite.appendMessage(bare), tq::TQException);
  EXPECT_THROW(composite.compact(), tq::TQException);
  EXPECT_TRUE(composite.update());
  composite.setTitle("Found");
  EXPECT_EQ(composite.title(), "Found");
}

// The found message is reached by its header object even after the source
// deleted messages before it; a message gone from the source is no longer
// reached at all.
TEST(CompositeRepositoryTest, ReachesTheFoundMessageAfterTheSourceRenumbered) {
  test::flushNotifications();
  std::string dir = test::freshDirectory("Find.mbox");
  std::string text;
  for (int i = 0; i < 5; ++i) text += test::mboxMessage("a@x", "n" + std::to_string(i), "b");
  test::writeFile(dir + "/mbox", text);
  auto source = BerkleyMessageRepository::repositoryWithPath(dir + "/mbox");
  auto found = source->findMessagesContainingStringInHeaderOptions("n3", 0);
  ASSERT_EQ(found.size(), 1u);
  auto composite = std::make_shared<CompositeMessageRepository>();
  composite->appendMessages(found);
  ASSERT_TRUE(source->deleteMessagesAtIndices({0, 1}));  // "n3" is now at 1, and index 3 holds nothing
  EXPECT_TRUE(composite->markMessageDeletedAtIndex(true, 0));
  // The source now holds n2, n3 and n4. The mark has to land on n3 at 1, and neither on its
  // neighbours nor at the old index 3.
  EXPECT_TRUE(source->headerAtIndex(1)->isDeleted());
  EXPECT_FALSE(source->headerAtIndex(0)->isDeleted());
  EXPECT_FALSE(source->headerAtIndex(2)->isDeleted());
  test::flushNotifications();
  EXPECT_TRUE(composite->deleteMessageAtIndex(0));
  EXPECT_EQ(composite->numberOfMessages(), 0u);
  std::vector<std::string> left;
  for (const auto& h : source->headers()) left.push_back(*h->subject());
  EXPECT_EQ(left, lines({"n2", "n4"}));

  auto again = source->findMessagesContainingStringInHeaderOptions("n4", 0);
  composite->appendMessages(again);
  // "n4" moved to 1 when n3 went. It is deleted in the source directly, so the composite still
  // lists it; marking and deleting through the composite then return false and n2 stays untouched.
  ASSERT_TRUE(source->deleteMessageAtIndex(1));
  EXPECT_FALSE(composite->markMessageDeletedAtIndex(true, 0));
  EXPECT_FALSE(composite->deleteMessageAtIndex(0));
  EXPECT_EQ(source->numberOfMessages(), 1u);
}

}  // namespace
}  // namespace mirabox
