// The launch wiring of the accounts against a real Dovecot: once the
// controller has launched, the mailbox tree lists an IMAP4 account as its
// INBOX ("user@host - INBOX", the mail source) and a folder of its other
// folders, listed from the server on first use; any other account as one
// mailbox.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/Controller.h"
#include "app/MailboxBrowser.h"
#include "app/RemoteFolders.h"
#include "app/ViewerFixture.h"
#include "foundation/RunLoop.h"
#include "peers/DovecotPeer.h"
#include "support/MainThreadWork.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostLoader.h"
#include "retrieval/Imap4Mailbox.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/RemoteMailbox.h"

using namespace mirabox;

namespace {

// The folder listings run on workers whose gauge and error notifications
// no test waits for: they are performed when each test ends.
class RemoteHostsLaunch : public test::ViewerFixture {
  test::MainThreadWork _mainThreadWork;
};

const MailboxBrowser::Node* child(const std::vector<MailboxBrowser::Node>& nodes, const std::string& name) {
  for (const auto& n : nodes)
    if (n.name == name) return &n;
  return nullptr;
}

std::shared_ptr<HostObject> account(const std::string& user, const std::string& password, const std::string& protocol,
                                    int port) {
  auto host = std::make_shared<HostObject>();
  host->setHost("localhost");
  host->setUsername(user);
  host->setProtocol(protocol);
  host->setSecurity(HostObject::Security::None);
  host->setConfiguredPort(port);
  host->setPort(port);
  host->setPasswordCommand("echo " + password);
  return host;
}

// Runs the main run loop until no fault is being listed (at most 30 s).
bool runUntilListed(MailboxBrowser& browser) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (browser.isListing() && std::chrono::steady_clock::now() < deadline)
    tq::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  return !browser.isListing();
}

}  // namespace

TEST_F(RemoteHostsLaunch, ASilentServerNeverHoldsUpTheTree) {
  // Accepts the connection and says nothing: no greeting, ever.
  auto silent = std::make_unique<test::ScriptedServer>(
      std::vector<test::ScriptedServer::Step>{test::ScriptedServer::Step::silence(std::chrono::seconds(20))});
  ASSERT_GT(silent->port(), 0);
  ASSERT_TRUE(HostLoader::defaultLoader().saveHosts({account("carol", "secret", "IMAP4", silent->port())}));
  Controller controller;
  controller.applicationDidFinishLaunching();
  MailboxBrowser browser(_mailboxes);
  auto started = std::chrono::steady_clock::now();
  auto nodes = browser.nodes();
  tq::RunLoop::main().runUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  nodes = browser.nodes();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "the tree waited for the server";
  auto* folders = child(nodes, "carol@localhost");
  ASSERT_TRUE(folders);
  EXPECT_TRUE(folders->children.empty());
  EXPECT_TRUE(child(nodes, "carol@localhost - INBOX"));
  EXPECT_TRUE(child(nodes, "Active"));
  EXPECT_TRUE(browser.isListing());
  EXPECT_FALSE(browser.mailboxAtPath("carol@localhost/Anything")) << "not listed again on the main thread";
  // The server goes away: the worker gives up and the tree stays as it was.
  silent.reset();
  ASSERT_TRUE(runUntilListed(browser));
  nodes = browser.nodes();
  ASSERT_TRUE(child(nodes, "carol@localhost"));
  EXPECT_TRUE(child(nodes, "carol@localhost")->children.empty());
}

TEST_F(RemoteHostsLaunch, AccountsAndTheirFoldersJoinTheMailboxTree) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  unsetenv("XDG_CACHE_HOME");
  std::string out;
  ASSERT_TRUE(peer->expunge("bob", &out)) << out;
  ASSERT_TRUE(peer->deliver("bob", "From: a@example.org\nSubject: hello\n\nbody\n", &out)) << out;
  ASSERT_TRUE(HostLoader::defaultLoader().saveHosts({account("bob", "builder", "IMAP4", peer->imapPort()),
                                                     account("alice", "wonderland", "POP3", peer->pop3Port())}));
  // Made with the server's own delimiter, whatever it is.
  ASSERT_TRUE(RemoteFolders::createFolder("bob@localhost/Lists/dev", &out)) << out;
  ASSERT_TRUE(RemoteFolders::createFolder("bob@localhost/Drafts", &out)) << out;

  Controller controller;
  controller.applicationDidFinishLaunching();
  EXPECT_EQ(controller.hostList().size(), 2u);
  MailboxBrowser browser(_mailboxes);
  auto nodes = browser.nodes();
  // The account is there at once; its folders come from a worker.
  ASSERT_TRUE(child(nodes, "bob@localhost"));
  int changes = 0;
  browser.setChangeHandler([&] { ++changes; });
  ASSERT_TRUE(runUntilListed(browser));
  EXPECT_EQ(changes, 1);
  nodes = browser.nodes();
  EXPECT_FALSE(browser.isListing()) << "listed once";

  auto* inbox = child(nodes, "bob@localhost - INBOX");
  ASSERT_TRUE(inbox && inbox->mailbox);
  auto imapInbox = std::dynamic_pointer_cast<Imap4Mailbox>(inbox->mailbox);
  ASSERT_TRUE(imapInbox);
  EXPECT_TRUE(imapInbox->isINBOX());
  EXPECT_TRUE(imapInbox->isMailSource());
  EXPECT_EQ(imapInbox->repository()->numberOfMessages(), 1u);

  // The other folders, levels as folders; the INBOX is not listed twice.
  auto* folders = child(nodes, "bob@localhost");
  ASSERT_TRUE(folders);
  EXPECT_FALSE(folders->mailbox);
  EXPECT_FALSE(child(folders->children, "INBOX"));
  auto* drafts = child(folders->children, "Drafts");
  ASSERT_TRUE(drafts && drafts->mailbox);
  auto* lists = child(folders->children, "Lists");
  ASSERT_TRUE(lists);
  auto* dev = child(lists->children, "dev");
  ASSERT_TRUE(dev && dev->mailbox);
  auto devMailbox = std::dynamic_pointer_cast<Imap4Mailbox>(dev->mailbox);
  ASSERT_TRUE(devMailbox);
  EXPECT_EQ(devMailbox->imapRepository()->numberOfMessages(), 0u) << devMailbox->imapRepository()->error();
  EXPECT_EQ(browser.mailboxAtPath("bob@localhost/Lists/dev"), dev->mailbox);

  // A POP3 account is one mailbox.
  auto* pop = child(nodes, "alice@localhost");
  ASSERT_TRUE(pop && pop->mailbox);
  EXPECT_TRUE(std::dynamic_pointer_cast<RemoteMailbox>(pop->mailbox));
  EXPECT_FALSE(pop->mailbox->canDelete());
  // The local mailboxes are where they were.
  EXPECT_TRUE(child(nodes, "Active"));
}
