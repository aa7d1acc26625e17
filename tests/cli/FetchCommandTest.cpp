// "mirabox-cli fetch" against the private Dovecot, in a throw-away home.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

namespace {
// Every run goes through here, so the tests below differ only in their home and in the words that
// follow the shared options.
mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  // Never the machine's own spool: a fetch empties it.
  std::vector<std::string> all = {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home});
}
}  // namespace

// Two phases share one home: an account that deletes after receipt and is fetched until empty,
// then a second account that fails beside it.
TEST(FetchCommand, FetchesEveryHostIntoActiveAndNamesTheOnesThatFail) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  // The exact counts below hold only if alice's mailbox starts empty.
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(peer->deliver("alice", tq::stringWithFormat("From: s@example.org\nSubject: n%d\n\nbody\n", i), &why));
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string port = std::to_string(peer->pop3Port());
  auto r = cli(home, {"hosts", "add", "localhost", "alice", "POP3", "--port", port, "--security", "starttls",
                      "--ca-file", peer->certificateFile(), "--delete-after-receipt", "--password-command",
                      "echo wonderland"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3 new messages\n");
  std::string active;
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/mbox", active));
  for (int i = 1; i <= 3; ++i) EXPECT_NE(active.find(tq::stringWithFormat("Subject: n%d\n", i)), std::string::npos);
  // Compared without a mask, so any further bit in the mode fails too.
  EXPECT_EQ(tq::FileManager::attributes(home + "/Mailboxes/Active.mbox/mbox")->mode, 0600u);
  r = cli(home, {"fetch"});
  EXPECT_EQ(r.out, "0 new messages\n");  // deleted at the server after the first

  // A second account with the wrong password: named, exit 1, alice still fetched.
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: n4\n\nbody\n", &why));
  // Unlike alice's, this account is added without a --security option.
  r = cli(home, {"hosts", "add", "localhost", "bob", "POP3", "--port", port, "--ca-file", peer->certificateFile(),
                 "--password-command", "echo wrong"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 1);
  // Only the account's name and the colon are checked; the reason after it may be worded freely.
  EXPECT_NE(r.err.find("mirabox-cli: bob@localhost: "), std::string::npos) << r.err;
  // Only n4 is counted, as n1 to n3 left the server with the first fetch; a count of one also
  // takes the singular "message".
  EXPECT_EQ(r.out, "1 new message\n");
}

// No account is added here, so the test needs no Dovecot and both messages can only come from the
// spool file.
TEST(FetchCommand, TheUsersSpoolFileIsASourceToo) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/spool");
  std::string spool = home + "/spool/" + tq::ProcessInfo::loginName();
  // In mbox form a "From " line after a blank line starts the next message, so this text holds
  // two.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(
      spool,
      "From a@x Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: local one\n\nbody\n\n"
      "From b@x Thu Dec 31 04:25:21 2026\nFrom: b@example.org\nSubject: local two\n\nbody\n",
      0600));
  auto r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2 new messages\n");
  std::string active, left;
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/mbox", active));
  EXPECT_NE(active.find("Subject: local two"), std::string::npos);
  // Taken from the spool once stored: moved aside, or emptied where the
  // spool directory does not allow that.
  if (tq::FileManager::readFile(spool, left)) {
    // A failed read means the file is gone, which passes; a file still there must be empty.
    EXPECT_EQ(left, "");
  }
  EXPECT_EQ(cli(home, {"fetch"}).out, "0 new messages\n");
}
