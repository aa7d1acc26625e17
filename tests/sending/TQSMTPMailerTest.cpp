// The mailer against a real SMTP server (the sink of tests/peers) on loopback.
#include <gtest/gtest.h>

#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "message/SimpleBody.h"
#include "net/CredentialStore.h"
#include "net/MemoryCredentialStore.h"
#include "peers/SmtpPeer.h"
#include "sending/TQAddressBook.h"
#include "sending/TQSMTPMailer.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::Message;
using mirabox::TQSMTPMailer;
using mirabox::test::SmtpPeer;

namespace {

// A fresh home whose settings point the mailer at the sink.
void configure(const SmtpPeer& peer, const std::string& security, bool implicitPort = false, bool withUser = true) {
  // The home is installed first so that the settings written below belong to it and nothing
  // carries over from the test before.
  mirabox::test::TestHome::installFreshHome();
  mirabox::TQAddressBook::resetDefaultBook();
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  // The sink listens on two ports. On the implicit one TLS starts with the first byte, on the
  // plain one the session begins unencrypted and may change over with STARTTLS.
  d.setObject(tq::PlistValue(std::to_string(implicitPort ? peer.implicitTLSPort() : peer.plainPort())), "SMTPPort");
  d.setObject(tq::PlistValue(security), "SMTPSecurity");
  // Lets the mailer verify the sink's certificate. Without this key a TLS delivery fails, as a
  // later test shows.
  d.setObject(tq::PlistValue(peer.certificateFile()), "SMTPCAFile");
  if (withUser) d.setObject(tq::PlistValue("carol"), "SMTPUser");
  auto store = std::make_shared<tq::MemoryCredentialStore>();
  // The password is filed under host and user, so "localhost" has to equal the mailhost the tests
  // set and "carol" the SMTPUser above.
  store->setPasswordForHost("secret pass", "localhost", "carol", nullptr);
  tq::CredentialStore::setDefaultStore(store);
}

std::shared_ptr<Message> message(const std::string& text) { return Message::messageWithString(text); }

// One letter with many traps: a mailbox separator line, a repeated recipient, a comma inside a
// quoted name, a Bcc, a line holding just a dot and a line that starts with one.
const char* kLetter =
    "From sender Thu Dec 31 04:24:21 2026\n"
    "From: Sender Person <sender@example.org>\n"
    "To: a@example.org, \"B, Person\" <b@example.org>, a@example.org\n"
    "Cc: c@example.org\n"
    "Bcc: hidden@example.org\n"
    "Subject: Test\n"
    "\n"
    "first line\n"
    ".\n"
    ".starts with a dot\n"
    "last line\n";

}  // namespace

TEST(TQSMTPMailer, DeliversOverSTARTTLSWithAuthToEveryRecipientOnce) {
  MIRABOX_SMTP_OR_SKIP(peer, SmtpPeer::Options{});
  configure(*peer, "starttls");
  mirabox::test::ConnectionSettings timeouts;
  TQSMTPMailer mailer;
  mailer.setMailhost("localhost");
  ASSERT_TRUE(mailer.sendMessage(*message(kLetter))) << mailer.error();

  auto got = peer->received();
  // One transaction carries all four recipients; it is not one delivery per address.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tls);
  EXPECT_EQ(got[0].login, "carol");
  EXPECT_EQ(got[0].mailFrom, "sender@example.org");
  EXPECT_EQ(got[0].rcptTos,
            (std::vector<std::string>{"a@example.org", "b@example.org", "c@example.org", "hidden@example.org"}));
  EXPECT_FALSE(got[0].helo.empty());
  const std::string& m = got[0].message;
  // rfind with position 0 matches only at the very start, so X-Mailer has to be the first header.
  EXPECT_EQ(m.rfind("X-Mailer: Mirabox 2.0.122b (", 0), 0u) << m;
  EXPECT_EQ(m.find("Bcc:"), std::string::npos);
  EXPECT_EQ(m.find("From sender"), std::string::npos);  // the mailbox separator stays home
  // The server undoes the dot-stuffing; line ends arrive as CR LF.
  EXPECT_NE(m.find("\r\n\r\nfirst line\r\n.\r\n.starts with a dot\r\nlast line\r\n"), std::string::npos) << m;
}

TEST(TQSMTPMailer, ImplicitTLSAndAResendCarriesOneXMailer) {
  MIRABOX_SMTP_OR_SKIP(peer, SmtpPeer::Options{});
  configure(*peer, "tls", /*implicitPort=*/true);
  mirabox::test::ConnectionSettings timeouts;
  auto letter = message("From: s@example.org\nTo: t@example.org\nX-Mailer: Mirabox 1.0\nSubject: again\n\nbody\n");
  // A new mailer each round but the same letter: if a delivery added its header to the letter
  // itself, the second copy would show it.
  for (int i = 0; i < 2; ++i) {
    TQSMTPMailer mailer;
    mailer.setMailhost("localhost");
    ASSERT_TRUE(mailer.sendMessage(*letter)) << mailer.error();
  }
  auto got = peer->received();
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_TRUE(r.tls);
    // The header must stand at position 0, and the search from first + 1 proves there is no second
    // one. The letter's own "Mirabox 1.0" line is therefore replaced, not kept beside the new one.
    size_t first = r.message.find("X-Mailer:");
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(r.message.find("X-Mailer:", first + 1), std::string::npos) << r.message;
  }
  // The caller's message is not changed by a delivery.
  EXPECT_EQ(*letter->header()->stringForKey("X-Mailer"), "X-Mailer: Mirabox 1.0\n");
}

TEST(TQSMTPMailer, AnyRefusalFailsTheDeliveryWithTheServersText) {
  // Temporary (4xx) and permanent (5xx) refusals, of a recipient or of the data, all make
  // sendMessage return false. The server's code stays readable in the error text.
  struct Case {
    SmtpPeer::Options options;
    const char* expected;
  } cases[] = {
      {[] { SmtpPeer::Options o; o.refuseRecipients = {"t@example.org=550"}; return o; }(), "550"},
      {[] { SmtpPeer::Options o; o.refuseRecipients = {"t@example.org=451"}; return o; }(), "451"},
      {[] { SmtpPeer::Options o; o.refuseData = "451"; return o; }(), "451 4.3.0 message refused"},
      {[] { SmtpPeer::Options o; o.refuseData = "554"; return o; }(), "554"},
  };
  for (const auto& c : cases) {
    MIRABOX_SMTP_OR_SKIP(peer, c.options);
    configure(*peer, "starttls");
    mirabox::test::ConnectionSettings timeouts;
    TQSMTPMailer mailer;
    mailer.setMailhost("localhost");
    EXPECT_FALSE(mailer.sendMessage(*message("From: s@example.org\nTo: t@example.org\n\nbody\n")));
    EXPECT_NE(mailer.error().find(c.expected), std::string::npos) << mailer.error();
    // The error opens with the host, so the user sees which server refused.
    EXPECT_EQ(mailer.error().rfind("localhost: ", 0), 0u) << mailer.error();
    EXPECT_TRUE(peer->received().empty());
  }
}

TEST(TQSMTPMailer, HELOOnlyWhenEHLOIsRefusedAndATimeOutEndsTheDelivery) {
  SmtpPeer::Options noEhlo;
  noEhlo.refuseEhlo = true;
  {
    MIRABOX_SMTP_OR_SKIP(peer, noEhlo);
    // STARTTLS and AUTH are announced in the reply to EHLO. With HELO alone neither is on offer,
    // so this case runs without encryption and without a user.
    configure(*peer, "none", false, /*withUser=*/false);
    mirabox::test::ConnectionSettings timeouts;
    TQSMTPMailer mailer;
    mailer.setMailhost("localhost");
    ASSERT_TRUE(mailer.sendMessage(*message("From: s@example.org\nTo: t@example.org\n\nbody\n"))) << mailer.error();
    ASSERT_EQ(peer->received().size(), 1u);
    EXPECT_FALSE(peer->received()[0].helo.empty());
  }
  SmtpPeer::Options stall;
  // The sink's pause has to outlast the short time limit set below, otherwise the delivery would
  // succeed.
  stall.stallData = 5;
  MIRABOX_SMTP_OR_SKIP(peer, stall);
  configure(*peer, "starttls");
  mirabox::test::ConnectionSettings timeouts(10000, 30);  // 0.3 s in all
  TQSMTPMailer mailer;
  mailer.setMailhost("localhost");
  EXPECT_FALSE(mailer.sendMessage(*message("From: s@example.org\nTo: t@example.org\n\nbody\n")));
  EXPECT_FALSE(mailer.error().empty());
  // After a time-out the session's state is unknown, so the connection must not stay marked as
  // logged in.
  EXPECT_FALSE(mailer.connection().isLoggedIn());
}

TEST(TQSMTPMailer, AnUntrustedCertificateNeverFallsBackToPlainText) {
  MIRABOX_SMTP_OR_SKIP(peer, SmtpPeer::Options{});
  configure(*peer, "starttls");
  // Removed after configure, which sets it, so the certificate can no longer be verified. The port
  // also speaks plain text, so a fallback would be possible and would show up in received().
  tq::TQUserDefaults::standardUserDefaults().removeObjectForKey("SMTPCAFile");
  mirabox::test::ConnectionSettings timeouts;
  TQSMTPMailer mailer;
  mailer.setMailhost("localhost");
  EXPECT_FALSE(mailer.sendMessage(*message("From: s@example.org\nTo: t@example.org\n\nbody\n")));
  EXPECT_TRUE(peer->received().empty());
  EXPECT_FALSE(mailer.connection().isLoggedIn());
}

TEST(TQSMTPMailer, AliasesExpandInTheEnvelopeAndInTheHeaderOnlyWhenAsked) {
  MIRABOX_SMTP_OR_SKIP(peer, SmtpPeer::Options{});
  for (bool expandInHeader : {false, true}) {
    // Both rounds use one sink but start from a new home and address book, so the groups have to
    // be set after this call. The sink keeps the first round's message, hence back() below.
    configure(*peer, "starttls");
    tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(expandInHeader ? "YES" : "NO"), "ExpandAliases");
    mirabox::TQAddressBook::defaultBook().setPersonalGroups({{"team", {"x@example.org", "Y <y@example.org>"}}});
    mirabox::test::ConnectionSettings timeouts;
    TQSMTPMailer mailer;
    mailer.setMailhost("localhost");
    ASSERT_TRUE(mailer.sendMessage(*message("From: s@example.org\nTo: Team\n\nbody\n"))) << mailer.error();
    auto last = peer->received().back();
    EXPECT_EQ(last.rcptTos, (std::vector<std::string>{"x@example.org", "y@example.org"}));
    // Comparing the search result with the setting covers both rounds: the expanded line must be
    // there when asked for and absent otherwise.
    EXPECT_EQ(last.message.find("To: x@example.org, Y <y@example.org>\r\n") != std::string::npos, expandInHeader)
        << last.message;
  }
}

TEST(TQSMTPMailer, EnvelopeAndBodyForms) {
  // Bare LF becomes CR LF, an existing CR LF is not doubled, and a dot at the start of a line gets
  // a second one. No final line end is added: ".x" gives "..x".
  struct Case {
    const char* in;
    const char* out;
  } bodies[] = {
      {"a\n.\nb\n", "a\r\n..\r\nb\r\n"},
      {".x", "..x"},
      {"crlf\r\nstays\r\n", "crlf\r\nstays\r\n"},
      {"", ""},
  };
  for (const auto& b : bodies) EXPECT_EQ(TQSMTPMailer::createRFCBodyWithString(b.in), b.out) << b.in;
  mirabox::test::TestHome::installFreshHome();
  TQSMTPMailer mailer;
  mailer.setMailhost("localhost");
  // Nothing is sent for an address that would change the command.
  EXPECT_FALSE(mailer.sendFrom("a@b>\r\nRCPT TO:<x@y"));
  // Naming the line end shows that the address was refused for its content and not for want of a
  // connection. Sent as it is, it would close the bracket early and add a recipient command.
  EXPECT_NE(mailer.error().find("line end"), std::string::npos);
  EXPECT_FALSE(mailer.connection().isLoggedIn());
  // An unreadable From header leaves no envelope sender, so the delivery fails with a message
  // about the address.
  EXPECT_FALSE(mailer.sendMessage(*message("From: not an address at all <\nTo: t@example.org\n\nbody\n")));
  EXPECT_NE(mailer.error().find("Unable to parse the from address"), std::string::npos) << mailer.error();
}
