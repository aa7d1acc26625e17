// "mirabox-cli fetch" against the private Dovecot, in a throw-away home.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

namespace {
mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  std::vector<std::string> all = {"-TimeoutRetries", "500"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home});
}
}  // namespace

TEST(FetchCommand, FetchesEveryHostIntoActiveAndNamesTheOnesThatFail) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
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
  EXPECT_EQ(tq::FileManager::attributes(home + "/Mailboxes/Active.mbox/mbox")->mode, 0600u);
  r = cli(home, {"fetch"});
  EXPECT_EQ(r.out, "0 new messages\n");  // deleted at the server after the first

  // A second account with the wrong password: named, exit 1, alice still fetched.
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: n4\n\nbody\n", &why));
  r = cli(home, {"hosts", "add", "localhost", "bob", "POP3", "--port", port, "--ca-file", peer->certificateFile(),
                 "--password-command", "echo wrong"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mirabox-cli: bob@localhost: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "1 new message\n");
}
