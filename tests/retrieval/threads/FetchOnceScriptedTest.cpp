// A POP2 account fetched again and again, as the program fetches it (the
// mail fetcher, a remote mailbox, a mailbox file), from a scripted server
// since no POP2 server exists to test against. POP2 names no message, so
// every fetch reads them all; the seen-message record, keyed by size and
// digest, keeps each one from being stored twice.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/RunLoop.h"
#include "foundation/TQString.h"
#include "peers/ScriptedServer.h"
#include "retrieval/MailFetcher.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "retrieval/TranslatorTestSupport.h"
#include "store/BerkleyMessageRepository.h"
#include "support/ConnectionSettings.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::test::answer;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;

namespace {

std::string letter(int number) {
  return tq::stringWithFormat("From: s@example.org\r\nSubject: pop2 %d\r\n\r\nbody %d\r\n", number, number);
}

// A whole retrieval session of these messages: HELO, then READ, RETR and
// ACKS for each, then QUIT.
std::vector<Step> mailbox(const std::vector<int>& numbers) {
  std::vector<Step> s{Step::send("+ POP2 ready\r\n")};
  answer(s, tq::stringWithFormat("#%zu messages\r\n", numbers.size()));
  for (int n : numbers) {
    answer(s, tq::stringWithFormat("=%zu\r\n", letter(n).size()));
    answer(s, letter(n));
    s.push_back(Step::expectLine());
    s.push_back(Step::send("=0\r\n"));
  }
  s.push_back(Step::expectLine());
  s.push_back(Step::close());
  return s;
}

void fetchAndWait(mirabox::MailFetcher& fetcher) {
  ASSERT_TRUE(fetcher.fetch());
  while (fetcher.isFetching()) tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(20));
  fetcher.waitUntilIdle();
}

}  // namespace

TEST(FetchOnceScripted, APop2MessageIsStoredOnceThoughEveryFetchReadsIt) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  mirabox::test::ConnectionSettings settings;
  std::string home = mirabox::test::TestHome::installFreshHome();
  mirabox::test::ConnectionSettings settingsAgain;  // the fresh home dropped them
  mirabox::test::AlertCapture alerts;
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  std::string record = home + "/pop2-record";
  // The same mailbox three times, then with a new message in the middle.
  struct Step {
    std::vector<int> onServer;
    int connections;
    size_t inActive;
  } steps[] = {{{1, 2}, 3, 2}, {{1, 3, 2}, 1, 3}};
  for (const auto& step : steps) {
    ScriptedServer server(mailbox(step.onServer), step.connections);
    auto host =
        mirabox::test::makeHost("127.0.0.1", server.port(), "alice", "secret", HostObject::Security::None, "POP2");
    auto source = std::make_shared<mirabox::RemoteHostMessageRepository>(host);
    source->setSeenMessageRecordPath(record);
    mirabox::MailFetcher fetcher;
    fetcher.setMailDestination(active);
    fetcher.addMailSource(source);
    for (int run = 0; run < step.connections; ++run) {
      fetchAndWait(fetcher);
      EXPECT_TRUE(fetcher.lastFailures().empty()) << fetcher.lastFailures()[0].second;
      EXPECT_EQ(active->numberOfMessages(), step.inActive) << alerts.everything();
    }
    EXPECT_TRUE(server.waitUntilDone());
  }
  std::vector<std::string> subjects;
  for (size_t i = 0; i < active->numberOfMessages(); ++i) subjects.push_back(*active->headerAtIndex(i)->subject());
  EXPECT_EQ(subjects, (std::vector<std::string>{"pop2 1\n", "pop2 2\n", "pop2 3\n"}));
}

TEST(FetchOnceScripted, APop3ServerWithoutUidlIsFetchedAsBeforeWholeEachTime) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  mirabox::test::ConnectionSettings settings;
  std::string home = mirabox::test::TestHome::installFreshHome();
  mirabox::test::ConnectionSettings settingsAgain;
  mirabox::test::AlertCapture alerts;
  // CAPA without UIDL, no pipelining: the messages have no names, so the
  // record cannot tell them apart and each fetch takes them all again.
  std::vector<Step> s{Step::send("+OK ready\r\n")};
  answer(s, "+OK\r\nUSER\r\n.\r\n");
  answer(s, "+OK\r\n");
  answer(s, "+OK\r\n");
  answer(s, "+OK 2 100\r\n");
  answer(s, tq::stringWithFormat("+OK\r\n1 %zu\r\n2 %zu\r\n.\r\n", letter(1).size(), letter(2).size()));
  for (int n : {1, 2}) {
    answer(s, "+OK\r\n" + letter(n) + ".\r\n");
  }
  answer(s, "+OK bye\r\n");
  ScriptedServer server(s, 2);
  auto host =
      mirabox::test::makeHost("127.0.0.1", server.port(), "alice", "secret", HostObject::Security::None, "POP3");
  auto source = std::make_shared<mirabox::RemoteHostMessageRepository>(host);
  source->setSeenMessageRecordPath(home + "/pop3-record");
  auto active = mirabox::BerkleyMessageRepository::repositoryWithPath(home + "/Active.mbox");
  mirabox::MailFetcher fetcher;
  fetcher.setMailDestination(active);
  fetcher.addMailSource(source);
  for (size_t run = 1; run <= 2; ++run) {
    fetchAndWait(fetcher);
    EXPECT_TRUE(fetcher.lastFailures().empty()) << fetcher.lastFailures()[0].second;
    EXPECT_EQ(active->numberOfMessages(), 2 * run) << alerts.everything();
  }
  EXPECT_TRUE(server.waitUntilDone());
  auto lines = server.receivedLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "RETR 1\r\n"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "UIDL\r\n"), 0);
}
