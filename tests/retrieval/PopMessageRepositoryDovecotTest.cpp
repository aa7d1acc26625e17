// A POP3 account browsed like a mailbox against a real Dovecot: the list of
// the server's headers, bodies read on demand, and the lasting cache by
// UIDL shared by two runs (only what is new is asked for, what is gone is
// forgotten).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/TQString.h"
#include "message/Header.h"
#include "message/Message.h"
#include "peers/DovecotPeer.h"
#include "retrieval/HostObject.h"
#include "retrieval/LazyRemoteBody.h"
#include "retrieval/PopMessageRepository.h"
#include "retrieval/RemoteMailbox.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/TestHome.h"

using mirabox::PopMessageRepository;
using mirabox::test::DovecotPeer;

namespace {

std::string message(int n) {
  return tq::stringWithFormat(
      "From: Sender %d <s%d@example.org>\nTo: bob@localhost\nDate: Tue, 2 Jan 2024 08:30:00 +0000\n"
      "Subject: pop message %d\nMessage-ID: <p%d@example.org>\n\nBody of message %d\n.dot line\n",
      n, n, n, n, n);
}

std::string subjectOf(const std::shared_ptr<mirabox::Header>& header) {
  return std::string(tq::trimmed(header->subject().value_or("")));
}

}  // namespace

TEST(PopMessageRepositoryDovecot, ListsTheServersHeadersReadsBodiesOnDemandAndKeepsThemByUIDL) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_CACHE_HOME");
  std::string error, out;
  ASSERT_TRUE(peer->expunge("bob", &error)) << error;
  std::vector<std::string> messages;
  for (int i = 1; i <= 40; ++i) messages.push_back(message(i));
  ASSERT_TRUE(peer->deliverToMaildir("bob", messages, &error)) << error;
  auto host = mirabox::test::makeHost("localhost", peer->pop3Port(), "bob", "builder");

  {
    // The account's mailbox in the sidebar lists the server's headers.
    mirabox::RemoteMailbox mailbox(host);
    auto repository = std::dynamic_pointer_cast<PopMessageRepository>(mailbox.repository());
    ASSERT_TRUE(repository);
    ASSERT_EQ(repository->numberOfMessages(), 40u) << repository->error();
    EXPECT_EQ(repository->headersDownloaded(), 40u);
    EXPECT_EQ(repository->title(), "bob@localhost");
    EXPECT_EQ(subjectOf(repository->headerAtIndex(6)), "pop message 7");
    EXPECT_GT(repository->headerAtIndex(6)->size(), 100u);
    EXPECT_FALSE(repository->identityAtIndex(6).empty());
    EXPECT_EQ(repository->bodiesDownloaded(), 0u);
    auto body = repository->messageAtIndex(6)->body();
    EXPECT_EQ(body->stringValue().value_or("?"), "Body of message 7\n.dot line\n");
    EXPECT_EQ(repository->bodiesDownloaded(), 1u);
    EXPECT_FALSE(repository->markMessageDeletedAtIndex(true, 6)) << "nothing is marked at a POP3 server";
  }
  // Nothing was taken from the server.
  ASSERT_TRUE(peer->doveadm({"mailbox", "status", "-u", "bob", "messages", "INBOX"}, &out)) << out;
  EXPECT_NE(out.find("messages=40"), std::string::npos) << out;

  // One gone, one new: the second run asks only for the new header and
  // reads the kept body.
  std::string gone;
  {
    auto probe = PopMessageRepository::repositoryForHost(host);
    ASSERT_TRUE(probe->load()) << probe->error();
    gone = probe->identityAtIndex(0);
  }
  ASSERT_TRUE(
      peer->doveadm({"expunge", "-u", "bob", "mailbox", "INBOX", "header", "Message-ID", "<p1@example.org>"}, &out))
      << out;
  ASSERT_TRUE(peer->deliver("bob", message(41), &error)) << error;
  auto second = PopMessageRepository::repositoryForHost(host);
  ASSERT_EQ(second->numberOfMessages(), 40u) << second->error();
  EXPECT_EQ(second->headersDownloaded(), 1u);
  EXPECT_EQ(subjectOf(second->headerAtIndex(0)), "pop message 2");
  EXPECT_EQ(subjectOf(second->headerAtIndex(39)), "pop message 41");
  auto kept = std::dynamic_pointer_cast<mirabox::LazyRemoteBody>(second->messageAtIndex(5)->body());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->isCached());
  EXPECT_EQ(kept->stringValue().value_or("?"), "Body of message 7\n.dot line\n");
  EXPECT_EQ(second->bodiesDownloaded(), 0u);
  EXPECT_FALSE(second->isMessageCached(gone));
  EXPECT_EQ(second->messageAtIndex(39)->body()->stringValue().value_or("?"), "Body of message 41\n.dot line\n");
  EXPECT_EQ(second->bodiesDownloaded(), 1u);
}
