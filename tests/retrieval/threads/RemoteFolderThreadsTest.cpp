// One IMAP4 folder used from several threads at once, as the desktop
// program does (the list loaded on a worker, bodies read and marks set on
// the main thread): every thread gets right answers, because the folder's
// single connection carries one dialogue at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

TEST(RemoteFolderThreads, ThreadsTakeTurnsOnTheFolderConnection) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  MIRABOX_DOVECOT_OR_SKIP(peer);
  mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_CACHE_HOME");
  std::string error;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  std::vector<std::string> messages;
  for (int i = 0; i < 40; ++i)
    messages.push_back(tq::stringWithFormat("From: a@example.org\nSubject: m%d\n\nbody %d\n", i, i));
  ASSERT_TRUE(peer->deliverToMaildir("bob", messages, &error)) << error;
  auto host = mirabox::test::makeHost("localhost", peer->imapPort(), "bob", "builder",
                                      mirabox::HostObject::Security::None, "IMAP4");
  auto repository = mirabox::Imap4MessageRepository::repositoryForFolder(host, "INBOX");
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      if (repository->numberOfMessages() != 40) {
        ++wrong[t];
        return;
      }
      for (int i = t; i < 40; i += 4) {
        auto body = repository->messageAtIndex(i)->body()->stringValue();
        if (body.value_or("") != tq::stringWithFormat("body %d\n", i)) ++wrong[t];
        repository->headerAtIndex(i)->setRead(true);
      }
      if (t == 0 && !repository->update()) ++wrong[t];
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(repository->unreadCount(), 0u);
  EXPECT_EQ(repository->bodiesDownloaded(), 40u);
}
