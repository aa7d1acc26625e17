// The connection against a real Dovecot: greetings, STLS/STARTTLS and
// implicit TLS with the run-time certificate trusted through the CA file,
// certificates refused, pinned fingerprints, the transaction log.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "net/TQPortHandler.h"
#include "net/TQTransactionLog.h"
#include "peers/DovecotPeer.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::test::ConnectionSettings;
using mirabox::test::DovecotPeer;

namespace {

// Gives two lowercase hex digits per digest byte, so MD5's 16 bytes become 32 characters, the form
// an APOP command carries.
std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += tq::stringWithFormat("%02x", digest[i]);
  return out;
}

// Sends a command and returns the first line of the reply.
std::string command(tq::TQPortHandler& c, const std::string& text) {
  // A failure comes back as text starting with "send failed: " or "no reply: ", which no expected
  // reply matches, so the caller's check fails. Only one line is read: the rest of a multi-line
  // reply stays unread and must be taken with multiline() before the next command.
  if (!c.sendString(text)) return "send failed: " + c.error();
  auto line = c.nextString();
  return line ? *line : "no reply: " + c.error();
}

// Reads a multi-line POP3 reply up to its "." line.
std::vector<std::string> multiline(tq::TQPortHandler& c) {
  // The status line must already have been read by command(). The lines keep their "\r\n" and any
  // doubled leading dot. When the connection fails before the "." line, the loop ends too and the
  // lines read so far are returned, so a short list can also mean a lost connection.
  std::vector<std::string> lines;
  while (auto line = c.nextString()) {
    // The whole line is compared, so a stuffed line such as "..dot line\r\n" does not end the
    // reply.
    if (*line == ".\r\n") break;
    lines.push_back(*line);
  }
  return lines;
}

// The first member is the CA file and the second the pinned fingerprint; left empty, the second
// leaves the decision to the certificate check.
tq::TQTLSOptions trusting(const DovecotPeer& peer) { return {peer.certificateFile(), ""}; }

}  // namespace

TEST(TQPortHandlerDovecot, PlainGreetingsAndLogin) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  tq::TQPortHandler pop;
  // This connection is opened explicitly; the IMAP one below is given its port and host up front
  // and opens on its first read.
  ASSERT_TRUE(pop.openPort(peer->pop3Port(), "127.0.0.1")) << pop.error();
  auto greeting = pop.nextString();
  ASSERT_TRUE(greeting) << pop.error();
  EXPECT_TRUE(tq::hasPrefix(*greeting, "+OK")) << *greeting;
  EXPECT_TRUE(tq::hasSuffix(*greeting, ">\r\n")) << "APOP time stamp expected: " << *greeting;
  EXPECT_FALSE(pop.isEncrypted());
  // The argument says whether the host's settings permit plain-text passwords. With false, only
  // the loopback address can make the answer true.
  EXPECT_TRUE(pop.plaintextLoginAllowed(false));  // loopback
  EXPECT_EQ(command(pop, "USER alice\r\n"), "+OK\r\n");
  EXPECT_TRUE(tq::hasPrefix(command(pop, "PASS wonderland\r\n"), "+OK Logged in."));
  EXPECT_TRUE(tq::hasPrefix(command(pop, "QUIT\r\n"), "+OK"));
  pop.closePort();

  tq::TQPortHandler imap(peer->imapPort(), "localhost");
  auto imapGreeting = imap.nextString();
  ASSERT_TRUE(imapGreeting) << imap.error();
  EXPECT_TRUE(tq::hasPrefix(*imapGreeting, "* OK")) << *imapGreeting;
  // Looks in the greeting itself, where this server lists its capabilities, so no CAPABILITY
  // command is needed.
  EXPECT_NE(imapGreeting->find("STARTTLS"), std::string::npos);
}

TEST(TQPortHandlerDovecot, STLSAndSTARTTLSUpgradeTheConnection) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  tq::TQPortHandler pop(peer->pop3Port(), "localhost");
  pop.setTLSOptions(trusting(*peer));
  // The greeting has to be consumed first. Otherwise command() would return it as the reply to
  // CAPA, one line behind from then on.
  ASSERT_TRUE(pop.nextString()) << pop.error();
  ASSERT_EQ(command(pop, "CAPA\r\n"), "+OK\r\n");
  // Reads the list to its end, because startTLS() refuses to go on while received bytes are still
  // waiting and the reply to STLS must be the next line.
  auto capabilities = multiline(pop);
  EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), "STLS\r\n"), capabilities.end());
  ASSERT_TRUE(tq::hasPrefix(command(pop, "STLS\r\n"), "+OK"));
  ASSERT_TRUE(pop.startTLS()) << pop.error();
  EXPECT_TRUE(pop.isEncrypted());
  // The dot in the prefix rules out plain "TLSv1" and the next check rules out "TLSv1.1", which
  // leaves TLS 1.2 and 1.3.
  EXPECT_TRUE(tq::hasPrefix(pop.tlsProtocolVersion(), "TLSv1.")) << pop.tlsProtocolVersion();
  EXPECT_NE(pop.tlsProtocolVersion(), "TLSv1.1");
  // The peer reports the fingerprint in openssl's form with colons, so it is normalized before the
  // two are compared.
  EXPECT_EQ(pop.peerCertificateFingerprint(), tq::TQTLSSession::normalizedFingerprint(peer->certificateFingerprint()));
  // No second greeting follows the handshake, so the next line read is already the reply to USER.
  EXPECT_EQ(command(pop, "USER bob\r\n"), "+OK\r\n");
  EXPECT_TRUE(tq::hasPrefix(command(pop, "PASS builder\r\n"), "+OK Logged in."));
  EXPECT_TRUE(tq::hasPrefix(command(pop, "STAT\r\n"), "+OK"));
  EXPECT_TRUE(tq::hasPrefix(command(pop, "QUIT\r\n"), "+OK"));

  // By address this time and by name above: the same certificate has to be valid for both.
  tq::TQPortHandler imap(peer->imapPort(), "127.0.0.1");
  imap.setTLSOptions(trusting(*peer));
  ASSERT_TRUE(imap.nextString()) << imap.error();
  ASSERT_TRUE(tq::hasPrefix(command(imap, "a1 STARTTLS\r\n"), "a1 OK"));
  ASSERT_TRUE(imap.startTLS()) << imap.error();
  EXPECT_TRUE(tq::hasPrefix(command(imap, "a2 LOGIN alice wonderland\r\n"), "a2 OK"));
  // The server sends the untagged BYE before the tagged "a3 OK", and command() returns just the
  // first line.
  EXPECT_TRUE(tq::hasPrefix(command(imap, "a3 LOGOUT\r\n"), "* BYE"));
}

TEST(TQPortHandlerDovecot, ImplicitTLSOnTheTLSPorts) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  // The upper-case host checks that the certificate's name is matched without regard to case.
  struct Case {
    int port;
    const char* host;
    const char* greeting;
  } cases[] = {
      {peer->pop3sPort(), "127.0.0.1", "+OK"},
      {peer->pop3sPort(), "localhost", "+OK"},
      {peer->imapsPort(), "LOCALHOST", "* OK"},
  };
  for (const auto& c : cases) {
    tq::TQPortHandler connection(c.port, c.host);
    // Must be set before the first read, because that read opens the connection and decides
    // whether a handshake comes before the greeting.
    connection.setUsesImplicitTLS(true);
    connection.setTLSOptions(trusting(*peer));
    auto greeting = connection.nextString();  // opens, shakes hands, reads
    ASSERT_TRUE(greeting) << c.host << ": " << connection.error();
    EXPECT_TRUE(tq::hasPrefix(*greeting, c.greeting)) << *greeting;
    EXPECT_TRUE(connection.isEncrypted());
  }
}

TEST(TQPortHandlerDovecot, UntrustedOrMisnamedCertificatesAreRefused) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  // Not in the system's store and no CA file given.
  tq::TQPortHandler untrusted(peer->pop3sPort(), "127.0.0.1");
  untrusted.setUsesImplicitTLS(true);
  EXPECT_FALSE(untrusted.nextString());
  EXPECT_NE(untrusted.error().find("could not be verified: self-signed certificate"), std::string::npos)
      << untrusted.error();
  EXPECT_FALSE(untrusted.isLoggedIn());

  DovecotPeer::Options options;
  // The certificate names one DNS host and no IP address, so neither host in the cases below can
  // match it.
  options.subjectAltName = "DNS:mail.example.org";
  std::string whyNot;
  auto other = DovecotPeer::start(options, &whyNot);
  ASSERT_TRUE(other) << whyNot;
  struct Case {
    const char* host;
    const char* error;
  } cases[] = {{"127.0.0.1", "IP address mismatch"}, {"localhost", "hostname mismatch"}};
  for (const auto& c : cases) {
    tq::TQPortHandler implicit(other->pop3sPort(), c.host);
    implicit.setUsesImplicitTLS(true);
    // With the certificate trusted through the CA file, the name is the one thing left to refuse,
    // so the error can't come from the chain as it does above.
    implicit.setTLSOptions(trusting(*other));
    EXPECT_FALSE(implicit.nextString()) << c.host;
    // Both texts are lowercased so that the check does not depend on how the TLS library
    // capitalizes its message.
    EXPECT_NE(tq::lowercase(implicit.error()).find(tq::lowercase(c.error)), std::string::npos)
        << c.host << ": " << implicit.error();

    // The same by STLS: the upgrade fails and the plain connection is gone.
    tq::TQPortHandler upgrade(other->pop3Port(), c.host);
    upgrade.setTLSOptions(trusting(*other));
    ASSERT_TRUE(upgrade.nextString()) << upgrade.error();
    ASSERT_TRUE(tq::hasPrefix(command(upgrade, "STLS\r\n"), "+OK"));
    EXPECT_FALSE(upgrade.startTLS());
    EXPECT_FALSE(upgrade.isLoggedIn());
    // The refused send shows that the object does not quietly reconnect in plain text and give
    // away the user name.
    EXPECT_FALSE(upgrade.sendString("USER alice\r\n"));
  }
}

TEST(TQPortHandlerDovecot, APinnedFingerprintDecidesAlone) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  ASSERT_FALSE(peer->certificateFingerprint().empty());
  std::string wrong = tq::TQTLSSession::normalizedFingerprint(peer->certificateFingerprint());
  // Changes one hex digit and keeps the length, so the pin is still well formed and is refused for
  // not matching, not for its form. A leading 'a' becomes '0', a leading '0' becomes '1'.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // A pin in the right form accepts the self-signed certificate without a CA file, in either
  // letter case. A malformed pin, here two bytes where SHA-256 has 32, refuses the connection
  // instead of being ignored.
  struct Case {
    std::string pin;
    bool accepted;
    const char* error;
  } cases[] = {
      {peer->certificateFingerprint(), true, ""},  // openssl's "AB:CD:..." form, no CA file
      {tq::lowercase(peer->certificateFingerprint()), true, ""},
      {wrong, false, "does not match the pinned fingerprint"},
      {"12:34", false, "not a SHA-256 fingerprint"},
  };
  for (const auto& c : cases) {
    tq::TQPortHandler connection(peer->pop3sPort(), "127.0.0.1");
    connection.setUsesImplicitTLS(true);
    connection.setTLSOptions({"", c.pin});
    auto greeting = connection.nextString();
    // The cast is needed because std::optional converts to bool only explicitly.
    EXPECT_EQ(static_cast<bool>(greeting), c.accepted) << c.pin << ": " << connection.error();
    if (!c.accepted) {
      EXPECT_NE(connection.error().find(c.error), std::string::npos) << connection.error();
      EXPECT_FALSE(connection.isLoggedIn());
    }
  }
}

TEST(TQPortHandlerDovecot, TheTransactionLogMasksEveryPassword) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string state = mirabox::test::TestHome::current() + "/state";
  // Has to come before logPath(), which builds the path from this variable, so that the log lands
  // below the test's own home.
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  std::string logPath = tq::TQTransactionLog::logPath();
  EXPECT_EQ(logPath, state + "/Mirabox/Mirabox.log");
  // Lines left from an earlier run could satisfy the searches below or carry another port.
  tq::FileManager::removeFile(logPath);
  tq::TQTransactionLog::sharedLog().setEnabled(true);

  {
    tq::TQPortHandler pop(peer->pop3Port(), "127.0.0.1");
    ASSERT_TRUE(pop.nextString());
    EXPECT_EQ(command(pop, "USER alice\r\n"), "+OK\r\n");
    EXPECT_TRUE(tq::hasPrefix(command(pop, "PASS wonderland\r\n"), "+OK"));
    command(pop, "QUIT\r\n");
  }
  {
    tq::TQPortHandler pop(peer->pop3Port(), "127.0.0.1");
    auto greeting = pop.nextString();
    ASSERT_TRUE(greeting);
    // Cuts the time stamp out with its angle brackets, which belong to the digested text: from
    // "+OK ready <1.2@host>\r\n" it keeps "<1.2@host>". The APOP digest is the MD5 of that stamp
    // followed directly by the password.
    std::string stamp = greeting->substr(greeting->find('<'));
    stamp = stamp.substr(0, stamp.find('>') + 1);
    EXPECT_TRUE(tq::hasPrefix(command(pop, "APOP bob " + md5Hex(stamp + "builder") + "\r\n"), "+OK"));
    command(pop, "QUIT\r\n");
  }
  {
    tq::TQPortHandler pop(peer->pop3Port(), "127.0.0.1");
    ASSERT_TRUE(pop.nextString());
    // A SASL exchange: the initial command, then a response marked secret.
    EXPECT_TRUE(tq::hasPrefix(command(pop, "AUTH PLAIN\r\n"), "+"));
    // The response line has no command word by which the log could recognize a password, so the
    // caller has to mark it as secret.
    ASSERT_TRUE(pop.sendSecretString("AGFsaWNlAHdvbmRlcmxhbmQ=\r\n"));  // "\0alice\0wonderland"
    auto reply = pop.nextString();
    EXPECT_TRUE(reply && tq::hasPrefix(*reply, "+OK")) << (reply ? *reply : pop.error());
    command(pop, "QUIT\r\n");
  }
  {
    tq::TQPortHandler imap(peer->imapPort(), "127.0.0.1");
    ASSERT_TRUE(imap.nextString());
    EXPECT_TRUE(tq::hasPrefix(command(imap, "a1 LOGIN alice wonderland\r\n"), "a1 OK"));
    command(imap, "a2 LOGOUT\r\n");
  }
  // Takes back the override made above, so that later tests find the log in its default state. The
  // path was saved before the variable is unset, so the file can still be read below.
  tq::TQTransactionLog::sharedLog().setEnabled(std::nullopt);
  unsetenv("XDG_STATE_HOME");

  std::string log;
  ASSERT_TRUE(tq::FileManager::readFile(logPath, log));
  struct stat st;
  ASSERT_EQ(stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The last entry is the beginning of the SASL response as it was sent, so the encoded password
  // must be missing as well as the readable one.
  for (const char* secret : {"wonderland", "builder", "AGFsaWNl"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  for (const char* masked : {"USER alice\r\n", "PASS ********\r\n", "APOP ********\r\n", "AUTH ********\r\n",
                             "********\r\n", "a1 LOGIN ********\r\n", "+OK Logged in."})
    EXPECT_NE(log.find(masked), std::string::npos) << masked;
  // Every line names the time, the server and the direction.
  std::string pop3 = " 127.0.0.1:" + std::to_string(peer->pop3Port()) + " ";
  EXPECT_NE(log.find(pop3 + "> USER alice\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(pop3 + "< +OK"), std::string::npos) << log;
  for (const auto& line : tq::split(log, '\n')) {
    // The log ends with a newline, so the split leaves an empty last piece.
    if (line.empty()) continue;
    EXPECT_TRUE(line.size() > 24 && line[4] == '-' && line[19] == '.' && line.find(" 127.0.0.1:") == 23 &&
                line.find_first_of("<>", 34) != std::string::npos)
        << line;
  }
}

TEST(TQPortHandlerDovecot, MailPutInByThePeerComesOutOverPOP3) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string error;
  // One message has bare "\n" line ends and the next "\r\n"; the first must still come out with
  // "\r\n" below.
  ASSERT_TRUE(peer->deliver("alice", "From: a@example.org\nSubject: first\n\nhello\n.dot line\n", &error)) << error;
  ASSERT_TRUE(peer->deliver("alice", "From: b@example.org\r\nSubject: second\r\n\r\nbye\r\n", &error)) << error;
  tq::TQPortHandler pop(peer->pop3Port(), "127.0.0.1");
  ASSERT_TRUE(pop.nextString());
  command(pop, "USER alice\r\n");
  ASSERT_TRUE(tq::hasPrefix(command(pop, "PASS wonderland\r\n"), "+OK"));
  // The blank after the 2 keeps counts such as 20 from matching. The count holds only if the
  // mailbox was empty before the two deliveries.
  EXPECT_TRUE(tq::hasPrefix(command(pop, "STAT\r\n"), "+OK 2 "));
  ASSERT_EQ(command(pop, "UIDL\r\n"), "+OK\r\n");
  EXPECT_EQ(multiline(pop).size(), 2u);
  ASSERT_TRUE(tq::hasPrefix(command(pop, "RETR 1\r\n"), "+OK"));
  auto message = multiline(pop);
  EXPECT_NE(std::find(message.begin(), message.end(), "Subject: first\r\n"), message.end());
  EXPECT_NE(std::find(message.begin(), message.end(), "..dot line\r\n"), message.end());  // dot-stuffed
  // Ends the session before the mailbox is emptied from outside. Emptying it keeps these two
  // messages out of later counts for alice.
  command(pop, "QUIT\r\n");
  ASSERT_TRUE(peer->expunge("alice", &error)) << error;
}
