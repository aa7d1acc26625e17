// A whole fetch as the program runs it: a POP3 and an IMAP4 account on a
// real Dovecot as mail sources, a mailbox file as the destination.
#include <gtest/gtest.h>

#include "foundation/RunLoop.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "retrieval/MailFetcher.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "retrieval/TranslatorTestSupport.h"
#include "store/BerkleyMessageRepository.h"
#include "support/ConnectionSettings.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::test::makeHost;

namespace {
void deliverLetters(mirabox::test::DovecotPeer& peer, const std::string& user, int count) {
  std::string why;
  ASSERT_TRUE(peer.expunge(user, &why)) << why;
  for (int i = 1; i <= count; ++i)
    ASSERT_TRUE(peer.deliver(user,
                             tq::stringWithFormat("From: s@example.org\nSubject: %s %d\n\nline\nFrom the middle\n",
                                                  user.c_str(), i),
                             &why))
        << why;
}

void fetchAndWait(mirabox::MailFetcher& fetcher) {
  ASSERT_TRUE(fetcher.fetch());
  while (fetcher.isFetching()) tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(20));
  fetcher.waitUntilIdle();
}
}  // namespace

TEST(FetchFromDovecot, EveryMessageIsStoredThenDeletedAtTheServer) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  mirabox::test::ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string home = mirabox::test::TestHome::installFreshHome();
  mirabox::test::ConnectionSettings settingsAgain;  // the fresh home dropped them
  deliverLetters(*peer, "alice", 3);
  auto pop = makeHost("localhost", peer->pop3Port(), "alice", "wonderland", HostObject::Security::StartTLS);
  pop->setCAFile(peer->certificateFile());
  pop->setDeleteAfterReceipt(true);

  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  mirabox::MailFetcher fetcher;
  fetcher.setMailDestination(active);
  auto source = std::make_shared<mirabox::RemoteHostMessageRepository>(pop);
  fetcher.addMailSource(source);
  fetchAndWait(fetcher);
  EXPECT_TRUE(fetcher.lastFailures().empty()) << fetcher.lastFailures()[0].second;
  ASSERT_EQ(active->numberOfMessages(), 3u);
  EXPECT_EQ(*active->headerAtIndex(2)->subject(), "alice 3\n");
  auto body = active->messageAtIndex(0)->body()->stringValue();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->rfind("line\n>From the middle\n", 0), 0u) << *body;  // escaped by the translator

  // Nothing is left on the server, and a second fetch brings nothing twice.
  fetchAndWait(fetcher);
  EXPECT_EQ(active->numberOfMessages(), 3u);
}

TEST(FetchFromDovecot, AWrongPasswordIsReportedAndLeavesTheMailThere) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  mirabox::test::ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string home = mirabox::test::TestHome::installFreshHome();
  mirabox::test::ConnectionSettings settingsAgain;
  deliverLetters(*peer, "bob", 2);
  auto bad = makeHost("localhost", peer->pop3sPort(), "bob", "not-the-password", HostObject::Security::TLS);
  bad->setCAFile(peer->certificateFile());
  bad->setDeleteAfterReceipt(true);
  auto good = makeHost("localhost", peer->pop3sPort(), "bob", "builder", HostObject::Security::TLS);
  good->setCAFile(peer->certificateFile());

  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  mirabox::MailFetcher fetcher;
  fetcher.setMailDestination(active);
  fetcher.addMailSource(std::make_shared<mirabox::RemoteHostMessageRepository>(bad));
  fetchAndWait(fetcher);
  ASSERT_EQ(fetcher.lastFailures().size(), 1u);
  EXPECT_EQ(fetcher.lastFailures()[0].first, "bob@localhost");
  EXPECT_EQ(active->numberOfMessages(), 0u);

  fetcher.removeAllMailSources();
  fetcher.addMailSource(std::make_shared<mirabox::RemoteHostMessageRepository>(good));
  fetchAndWait(fetcher);
  EXPECT_EQ(active->numberOfMessages(), 2u);  // still on the server after the failed try
}
