// mirabox-cli hosts test HOST USER [--pin] against the private Dovecot: a
// good account logs in and out over TLS, a refused login and an unknown
// account fail with exit 1, and a certificate that is not trusted is shown
// with its subject, issuer and fingerprint and pinned with --pin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TQTLSSession.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

using mirabox::test::runProgram;

namespace {

const std::vector<std::string> kNoKeyring = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};

// With no keyring to ask, the passwords in this test come from each host's --password-command.
mirabox::test::RunResult cli(const std::vector<std::string>& args) { return runProgram(MIRABOX_CLI, args, kNoKeyring); }

}  // namespace

TEST(HostsTestCommand, LogsInAndOutAndPinsAnUntrustedCertificate) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  mirabox::test::TestHome::installFreshHome();
  // The ports are needed as text, both as command arguments and inside the expected login message.
  const std::string pop3 = std::to_string(peer->pop3Port()), pop3s = std::to_string(peer->pop3sPort()),
                    imap = std::to_string(peer->imapPort());
  // No --security is given, so this entry uses the default, starttls. The "over TLS" expected
  // later on the plain POP3 port shows that the connection was upgraded.
  ASSERT_EQ(cli({"hosts", "add", "localhost", "alice", "POP3", "--port", pop3, "--ca-file", peer->certificateFile(),
                 "--password-command", "echo wonderland"})
                .status,
            0);
  // bob's command prints a wrong password, so his failure comes from the login and not from the
  // certificate, which his CA file covers.
  ASSERT_EQ(cli({"hosts", "add", "localhost", "bob", "IMAP4", "--port", imap, "--ca-file", peer->certificateFile(),
                 "--password-command", "echo wrong"})
                .status,
            0);
  ASSERT_EQ(cli({"hosts", "add", "127.0.0.1", "alice", "POP3", "--port", pop3s, "--security", "tls",
                 "--password-command", "echo wonderland"})
                .status,
            0);

  auto good = cli({"hosts", "test", "localhost", "alice"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("Logged in to localhost as alice on port " + pop3 + " over TLS"), std::string::npos)
      << good.out;

  auto refused = cli({"hosts", "test", "localhost", "bob"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("localhost"), std::string::npos) << refused.err;
  auto unknown = cli({"hosts", "test", "localhost", "carol"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("carol@localhost is not in the host list"), std::string::npos) << unknown.err;
  // Leaving out the user is a usage error, exit 2, unlike the unknown account above, which gives
  // exit 1.
  EXPECT_EQ(cli({"hosts", "test", "localhost"}).status, 2);

  // The peer's fingerprint is put into the CLI's own notation first, since the searches below
  // compare text exactly.
  const std::string fingerprint = tq::TQTLSSession::normalizedFingerprint(peer->certificateFingerprint());
  // The certificate's details go to standard output, while the hint about --pin goes to standard
  // error.
  auto untrusted = cli({"hosts", "test", "127.0.0.1", "alice"});
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_NE(untrusted.out.find("the server's certificate is not trusted:\n  subject: "), std::string::npos)
      << untrusted.out;
  EXPECT_NE(untrusted.out.find("\n  issuer: "), std::string::npos) << untrusted.out;
  EXPECT_NE(untrusted.out.find("\n  SHA-256: " + fingerprint + "\n"), std::string::npos) << untrusted.out;
  EXPECT_NE(untrusted.err.find("--pin"), std::string::npos) << untrusted.err;
  // No host was added with --fingerprint, so this word could be in the listing only if the failed
  // test had stored one.
  EXPECT_EQ(cli({"hosts", "list"}).out.find("fingerprint="), std::string::npos);  // nothing pinned by a test

  // One run with --pin stores the fingerprint and then logs in with it, so it already ends with
  // exit 0.
  auto pinned = cli({"hosts", "test", "127.0.0.1", "alice", "--pin"});
  EXPECT_EQ(pinned.status, 0) << pinned.out << pinned.err;
  EXPECT_NE(pinned.out.find("pinned it; testing again\nLogged in to 127.0.0.1 as alice"), std::string::npos)
      << pinned.out;
  EXPECT_NE(cli({"hosts", "list"}).out.find("fingerprint=" + fingerprint), std::string::npos);
  // Without --pin this now succeeds, which shows that the pin was saved and is used by later runs.
  EXPECT_EQ(cli({"hosts", "test", "127.0.0.1", "alice"}).status, 0);
}
