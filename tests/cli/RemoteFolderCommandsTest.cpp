// The command line on IMAP4 folders of a real Dovecot: "mailboxes" lists
// the local tree as before and then each account's folders by full name;
// list, show, delete and compact take those names; --create and --delete
// make and remove folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

namespace {
mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC", "XDG_CACHE_HOME=" + home + "/cache"});
}

std::string letter(int n) {
  return tq::stringWithFormat(
      "From: Sender <s%d@example.org>\nTo: bob@localhost\nDate: Wed, 30 Dec 2026 04:24:21 +0000\nSubject: letter "
      "%d\n\nbody of letter %d\n",
      n, n, n);
}
}  // namespace

TEST(RemoteFolderCommands, FoldersByFullNameThroughEveryCommand) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("bob", &why)) << why;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(peer->deliver("bob", letter(i), &why)) << why;
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Projects/Invoices.mbox");
  auto r = cli(home, {"hosts", "add", "localhost", "bob", "IMAP4", "--port", std::to_string(peer->imapPort()),
                      "--security", "none", "--password-command", "echo builder"});
  ASSERT_EQ(r.status, 0) << r.err;

  r = cli(home, {"mailboxes", "--create", "bob@localhost/Lists/dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"mailboxes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The local tree exactly as before, then the account's folders that can
  // be opened (Lists exists only as dev's parent).
  EXPECT_EQ(r.out,
            "Active\nDrafts\nOutgoing\nProjects/\nProjects/Invoices\n"
            "bob@localhost/INBOX\nbob@localhost/Lists/dev\n");

  r = cli(home, {"list", "bob@localhost/INBOX"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = tq::split(r.out, '\n');
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("1\tN\t2026-12-30 04:24\tSender\tletter 1\t", 0), 0u) << lines[0];

  r = cli(home, {"show", "bob@localhost/INBOX", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "From: Sender <s2@example.org>\nTo: bob@localhost\nDate: Wed, 30 Dec 2026 04:24:21 +0000\n"
            "Subject: letter 2\n\nbody of letter 2\n");
  r = cli(home, {"show", "--raw", "bob@localhost/INBOX", "3"});
  EXPECT_NE(r.out.find("Subject: letter 3\r\n"), std::string::npos) << r.out;
  // Shown means read, at the server too.
  std::string flags;
  ASSERT_TRUE(peer->doveadm({"fetch", "-u", "bob", "flags", "mailbox", "INBOX", "all"}, &flags));
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_EQ(tq::split(tq::split(cli(home, {"list", "bob@localhost/INBOX"}).out, '\n')[1], '\t')[1], "-");

  ASSERT_EQ(cli(home, {"delete", "bob@localhost/INBOX", "1"}).status, 0);
  EXPECT_EQ(tq::split(cli(home, {"list", "--all", "bob@localhost/INBOX"}).out, '\n')[0].substr(0, 4), "1\tND");
  r = cli(home, {"compact", "bob@localhost/INBOX"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 messages removed, 2 kept\n");
  r = cli(home, {"list", "bob@localhost/INBOX"});
  EXPECT_EQ(tq::split(tq::split(r.out, '\n')[0], '\t')[4], "letter 2") << r.out;

  // Unknown folders and the INBOX's deletion are refused with a reason.
  r = cli(home, {"list", "bob@localhost/Nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nowhere"), std::string::npos) << r.err;
  r = cli(home, {"mailboxes", "--delete", "bob@localhost/INBOX"});
  EXPECT_EQ(r.status, 1);
  r = cli(home, {"mailboxes", "--delete", "bob@localhost/Lists/dev"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"mailboxes"});
  EXPECT_EQ(r.out.find("Lists/dev"), std::string::npos) << r.out;
  // Local names are as they were.
  EXPECT_EQ(cli(home, {"list"}).status, 0);
}
