// Accounts from the command line: "hosts edit", "enable" and "disable", the
// actual port in "hosts list", the CA file check, "fetch --account" against
// the private Dovecot, and the SMTP login's password from a command.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "peers/SmtpPeer.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {

// No desktop keyring: an address where no bus listens fails at once.
mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  // Never the machine's own spool: a fetch empties it.
  std::vector<std::string> all = {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
  // The caller's arguments go last, so these settings come before the command word, as do any
  // further settings a test puts in front of its own command.
  all.insert(all.end(), args.begin(), args.end());
  // Each call is a new process, so accounts carry over from one call to the next only through what
  // is stored under the same HOME.
  return mirabox::test::runProgram(MIRABOX_CLI, all,
                                   {"HOME=" + home, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"});
}

// A self-signed certificate of the test's own, in PEM.
std::string certificateIn(const std::string& dir) {
  // The key lands beside the certificate as key.pem; the edit test later offers it as a PEM file
  // that holds no certificate. The directory stands in single quotes, so its path must not contain
  // one.
  std::string command = "cd '" + dir +
                        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=t "
                        "-days 2 -keyout key.pem -out ca.pem 2>/dev/null";
  auto r = mirabox::test::runProgram("/bin/sh", {"-c", command});
  // An empty string means openssl failed or is not installed; the caller has to check for it
  // before using the path.
  return r.status == 0 ? dir + "/ca.pem" : "";
}

// Drops the exit status and stderr, so a failing list shows up only as a mismatch in the compared
// text.
std::string listed(const std::string& home) { return cli(home, {"hosts", "list"}).out; }

}  // namespace

TEST(AccountCommands, EditEnableDisableAndTheActualPort) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string ca = certificateIn(home);
  ASSERT_FALSE(ca.empty());
  ASSERT_EQ(cli(home, {"hosts", "add", "pop.example.org", "joe", "POP3"}).status, 0);
  ASSERT_EQ(cli(home, {"hosts", "add", "imap.example.org", "ann", "IMAP4", "--security", "tls"}).status, 0);
  // Neither security nor port was given for joe, so this line pins the defaults: starttls on 110.
  // Ann's tls without a port gives 993.
  const std::string joe =
      "pop.example.org joe POP3 security=starttls port=110 enabled=yes apop=no "
      "delete-after-receipt=no retrieve-all=no\n";
  const std::string ann =
      "imap.example.org ann IMAP4 security=tls port=993 enabled=yes apop=no "
      "delete-after-receipt=no retrieve-all=no\n";
  EXPECT_EQ(listed(home), joe + ann);

  // The rows run in order on one stored account, so each starts from what the previous ones left.
  // With tls still set, "--port default" lists 995; the later change to starttls and IMAP4 lists
  // 143. The refused "--apop" relies on that change, because by then joe is no longer a POP3 host.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;       // part of stderr
    // Empty means the row must leave joe's line as it was.
    std::string joeAfter;  // joe's line afterwards
  } cases[] = {
      {{"hosts", "edit", "POP.example.org", "joe", "--port", "995", "--security", "tls", "--apop",
        "--delete-after-receipt", "--ca-file", ca},
       0,
       "",
       "pop.example.org joe POP3 security=tls port=995 enabled=yes apop=yes delete-after-receipt=yes "
       "retrieve-all=no ca-file=" +
           ca + "\n"},
      {{"hosts", "edit", "pop.example.org", "joe", "--port", "default", "--no-apop", "--keep-at-server", "--no-ca-file",
        "--password-command", "pass show joe"},
       0,
       "",
       "pop.example.org joe POP3 security=tls port=995 enabled=yes apop=no delete-after-receipt=no "
       "retrieve-all=no password-command=yes\n"},
      {{"hosts", "disable", "pop.example.org", "joe"},
       0,
       "",
       "pop.example.org joe POP3 security=tls port=995 enabled=no apop=no delete-after-receipt=no "
       "retrieve-all=no password-command=yes\n"},
      {{"hosts", "enable", "pop.example.org", "joe"},
       0,
       "",
       "pop.example.org joe POP3 security=tls port=995 enabled=yes apop=no delete-after-receipt=no "
       "retrieve-all=no password-command=yes\n"},
      {{"hosts", "edit", "pop.example.org", "joe", "--security", "starttls", "--no-password-command", "--protocol",
        "imap4"},
       0,
       "",
       "pop.example.org joe IMAP4 security=starttls port=143 enabled=yes apop=no delete-after-receipt=no "
       "retrieve-all=no\n"},
      // Refused: nothing changes.
      {{"hosts", "edit", "pop.example.org", "joe", "--apop"}, 2, "--apop is for POP3 hosts", ""},
      {{"hosts", "edit", "pop.example.org", "joe"}, 2, "nothing to change", ""},
      {{"hosts", "edit", "pop.example.org", "joe", "--port", "x"},
       2,
       "--port needs a number from 1 to 65535, or default",
       ""},
      {{"hosts", "edit", "pop.example.org", "joe", "--ca-file", "/etc/hostname"},
       1,
       "/etc/hostname holds no PEM certificate",
       ""},
      {{"hosts", "edit", "pop.example.org", "nobody", "--apop"},
       1,
       "nobody@pop.example.org is not in the host list",
       ""},
      {{"hosts", "disable", "pop.example.org"}, 2, "expected HOST USER", ""},
      {{"hosts", "add", "other.example.org", "kim", "POP3", "--ca-file", home + "/key.pem"},
       1,
       "key.pem holds no PEM certificate",
       ""},
  };
  // Carries the last expected line forward, so a refused command is compared with the state before
  // it and not with the initial one.
  std::string joeNow = joe;
  for (const auto& c : cases) {
    auto r = cli(home, c.args);
    // The message reads args[2], so every row needs at least three arguments.
    EXPECT_EQ(r.status, c.status) << c.args[2] << " " << c.args.back() << ": " << r.err;
    // An empty expected text is found at position 0, so the successful rows put no condition on
    // stderr.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (!c.joeAfter.empty()) joeNow = c.joeAfter;
    // "imap.example.org" with ann is never touched.
    EXPECT_EQ(listed(home), joeNow + ann) << c.args[2] << " " << c.args.back();
  }
}

// Two accounts share one host and bob's password is wrong. Fetching alice alone must succeed
// without a word about bob, and fetching bob alone must fail without touching alice.
TEST(AccountCommands, FetchOneAccountAloneWhileAnotherIsBroken) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  // Both server mailboxes are emptied first, because the expected "1 new message" counts whatever
  // is waiting there.
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  ASSERT_TRUE(peer->expunge("bob", &why)) << why;
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: for alice\n\nbody\n", &why));
  ASSERT_TRUE(peer->deliver("bob", "From: s@example.org\nSubject: for bob\n\nbody\n", &why));
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string port = std::to_string(peer->pop3Port());
  // The password commands use echo, which ends its output with a newline; alice's login succeeding
  // shows that the newline is not taken as part of the password.
  for (const auto& [user, password] : {std::pair{"alice", "wonderland"}, std::pair{"bob", "wrong"}}) {
    auto r = cli(home, {"hosts", "add", "localhost", user, "POP3", "--port", port, "--ca-file", peer->certificateFile(),
                        "--delete-after-receipt", "--password-command", std::string("echo ") + password});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Status 2 goes with a malformed --account value, status 1 with a well-formed one that cannot be
  // resolved or fetched. The host alone is refused here since it matches two accounts, and
  // LOCALHOST shows that its case does not matter.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;  // part of stderr, "" for none
  } cases[] = {
      {{"fetch", "--account", "localhost"}, 1, "", "several accounts at localhost (alice, bob): give --account"},
      {{"fetch", "--account", "elsewhere.example/alice"}, 1, "", "no enabled account elsewhere.example/alice"},
      {{"fetch", "--account", "localhost/"}, 2, "", "--account needs HOST or HOST/USER"},
      {{"fetch", "--account"}, 2, "", "--account needs a value"},
      {{"fetch", "--account", "LOCALHOST/alice"}, 0, "1 new message\n", ""},
      {{"fetch", "--account", "localhost/bob"}, 1, "0 new messages\n", "bob@localhost: "},
  };
  for (const auto& c : cases) {
    auto r = cli(home, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.back();
    // Unlike the table in the edit test, an empty text here demands an empty stderr, so a
    // complaint about bob during alice's fetch would fail the row.
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "") << c.args.back();
    // Holds for the ambiguous host too, as that message names the users without the user@host
    // form.
    EXPECT_EQ(r.err.find("alice@localhost"), std::string::npos) << r.err;
  }
  std::string active;
  // Both fetches would deliver into this one file, so it shows that alice's message arrived and
  // bob's did not.
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/mbox", active));
  EXPECT_NE(active.find("Subject: for alice"), std::string::npos);
  EXPECT_EQ(active.find("Subject: for bob"), std::string::npos);
  // Disabled, an account cannot be fetched alone either.
  ASSERT_EQ(cli(home, {"hosts", "disable", "localhost", "alice"}).status, 0);
  // The same status as for an account that does not exist, since only enabled accounts are looked
  // up.
  EXPECT_EQ(cli(home, {"fetch", "--account", "localhost/alice"}).status, 1);
}

TEST(AccountCommands, TheSMTPLoginTakesItsPasswordFromACommand) {
  SmtpPeer::Options options;  // AUTH for carol, "secret pass"
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  // The server settings travel on the command line with each call, so no host has to be added
  // first and only the password command differs between the two sends.
  auto send = [&](const std::string& command) {
    return cli(home, {"-MailHost", "localhost", "-SMTPPort", std::to_string(peer->plainPort()), "-SMTPCAFile",
                      peer->certificateFile(), "-MailFrom", "Me <me@example.org>", "-SMTPUser", "carol",
                      "-SMTPPasswordCommand", command, "send", "--to", "friend@example.org", "--subject", "hi"});
  };
  // The inner quotes keep the space within one printf argument, so the password arrives whole.
  auto r = send("printf 'secret pass'");
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = peer->received();
  // Has to stop the test on failure, because got[0] is read next.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].login, "carol");
  // The command exits with an error and prints nothing, so there is no password to log in with.
  r = send("false");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("localhost: the SMTPPasswordCommand failed: "), std::string::npos) << r.err;
  // Still the one message from the first send: the failed command ended the second before anything
  // was delivered.
  EXPECT_EQ(peer->received().size(), 1u);
}
