// An open IMAP4 folder follows the server: a message delivered by another
// client (doveadm) shows in the folder's list within 5 seconds, through
// IDLE on a connection of the watcher's own; closing the folder ends the
// watching at once.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/NotificationCenter.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/RemoteFolderWatcher.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

namespace {
std::shared_ptr<mirabox::HostObject> bob(mirabox::test::DovecotPeer* peer) {
  return mirabox::test::makeHost("localhost", peer->imapPort(), "bob", "builder", mirabox::HostObject::Security::None,
                                 "IMAP4");
}
}  // namespace

TEST(RemoteFolderWatcher, ADeliveredMessageShowsWithinFiveSeconds) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  MIRABOX_DOVECOT_OR_SKIP(peer);
  mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_CACHE_HOME");
  std::string error;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  ASSERT_TRUE(peer->deliver("bob", "From: a@example.org\nSubject: first\n\nbody\n", &error)) << error;

  auto inbox = std::make_shared<mirabox::Imap4Mailbox>(bob(peer), "INBOX");
  auto repository = inbox->imapRepository();
  ASSERT_EQ(repository->numberOfMessages(), 1u) << repository->error();
  ASSERT_TRUE(inbox->open());
  // Bounded: the watcher's session is up well within this on loopback.
  for (int i = 0; i < 100 && !inbox->isWatching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(inbox->isWatching());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into its IDLE

  auto delivered = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer->deliver("bob", "From: b@example.org\nSubject: second\n\nbody\n", &error)) << error;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() - delivered < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    seen = repository->numberOfMessages() == 2;
  }
  EXPECT_TRUE(seen) << "the new message did not show within 5 s";
  if (seen) {
    EXPECT_EQ(std::string(tq::trimmed(repository->headerAtIndex(1)->subject().value_or(""))), "second");
  }

  auto closing = std::chrono::steady_clock::now();
  inbox->close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(3));
  EXPECT_FALSE(inbox->isWatching());
}

TEST(RemoteFolderWatcher, WithoutIdleTheFolderIsAskedOnATimer) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  MIRABOX_DOVECOT_OR_SKIP(peer);
  mirabox::test::TestHome::installFreshHome();
  std::string error;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  // NOOP polling, as for a server without IDLE: a change is told once asked.
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  mirabox::RemoteFolderWatcher watcher(
      bob(peer), "INBOX",
      [&] {
        std::lock_guard<std::mutex> g(m);
        ++calls;
        cv.notify_all();
      },
      std::chrono::milliseconds(200));
  watcher.setUsesIdleWhenOffered(false);
  watcher.start();
  for (int i = 0; i < 100 && !watcher.isWatching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(watcher.isWatching());
  EXPECT_FALSE(watcher.usesIdle());
  ASSERT_TRUE(peer->deliver("bob", "From: a@example.org\nSubject: x\n\nbody\n", &error)) << error;
  std::unique_lock<std::mutex> g(m);
  EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return calls > 0; }));
  g.unlock();
  watcher.stop();
}
