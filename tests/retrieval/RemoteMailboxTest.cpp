// The mailboxes of server accounts: what they answer, and that opening one
// never empties the files of the fetcher's source for the same account.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "retrieval/RemoteMailbox.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/TestHome.h"

TEST(RemoteMailbox, OpeningTheAccountLeavesARunningFetchItsFiles) {
  mirabox::test::TestHome::installFreshHome();
  auto host = mirabox::test::makeHost("localhost", 1, "alice", "pw");
  auto source = std::make_shared<mirabox::RemoteHostMessageRepository>(host);
  std::string spool = tq::appendPathComponent(source->cachingPath(), "all_messages");
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(spool, "From a\n\nbody\n", 0600));

  auto mailbox = std::make_shared<mirabox::RemoteMailbox>(host);
  EXPECT_FALSE(mailbox->isRepositoryInitialized());
  ASSERT_TRUE(mailbox->repository());
  EXPECT_TRUE(mailbox->isRepositoryInitialized());
  EXPECT_TRUE(mirabox::test::exists(spool)) << "the fetch's part was removed";
  EXPECT_EQ(mailbox->title(), "alice@localhost");
  EXPECT_FALSE(mailbox->canDelete());
  EXPECT_FALSE(mailbox->isTransferDestination());
  EXPECT_TRUE(mailbox->isMailSource());

  // An IMAP4 folder: its INBOX cannot be deleted, the others can.
  auto imapHost = mirabox::test::makeHost("localhost", 1, "alice", "pw", mirabox::HostObject::Security::None, "IMAP4");
  mirabox::Imap4Mailbox inbox(imapHost, "INBOX");
  inbox.setINBOX(true);
  EXPECT_FALSE(inbox.canDelete());
  EXPECT_EQ(inbox.title(), "alice@localhost - INBOX");
  mirabox::Imap4Mailbox dev(imapHost, "Lists.dev", ".");
  EXPECT_TRUE(dev.canDelete());
  EXPECT_TRUE(dev.isTransferDestination());
  EXPECT_FALSE(dev.isMailSource());
}
