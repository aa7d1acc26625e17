// "mirabox-cli send" against the SMTP sink, in a throw-away home.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "peers/SmtpPeer.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {
mirabox::test::RunResult send(const std::string& home, const SmtpPeer& peer, std::vector<std::string> args) {
  std::vector<std::string> all = {"-MailHost", "localhost", "-SMTPPort", std::to_string(peer.plainPort()),
                                  "-SMTPCAFile", peer.certificateFile(), "-TimeoutRetries", "300",
                                  "-MailFrom", "Me <me@example.org>", "send"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home});
}
}  // namespace

TEST(SendCommand, SendsAFileOverSTARTTLSAndKeepsACopyInOutgoing) {
  SmtpPeer::Options options;
  options.user.clear();  // no AUTH: the keyring is not there in a test home
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string file = home + "/letter.eml";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(
      file, "To: friend@example.org\nSubject: Gr\xc3\xbc\xc3\x9f" "e\n\nCaf\xc3\xa9 au lait.\n", 0600));
  auto r = send(home, *peer, {file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sent\n");
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tls);
  EXPECT_EQ(got[0].mailFrom, "me@example.org");
  EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"friend@example.org"});
  const std::string& m = got[0].message;
  EXPECT_NE(m.find("Subject: =?UTF-8?B?"), std::string::npos) << m;
  EXPECT_NE(m.find("charset=iso-8859-1"), std::string::npos) << m;
  EXPECT_NE(m.find("Message-ID: <"), std::string::npos) << m;
  std::string archived;
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Outgoing.mbox/mbox", archived));
  EXPECT_EQ(archived.rfind("From ", 0), 0u);
  EXPECT_NE(archived.find("X-Mailer: Mirabox"), std::string::npos);
}

TEST(SendCommand, ARefusalAfterDataIsShownAndNothingIsArchived) {
  SmtpPeer::Options options;
  options.user.clear();
  options.refuseData = "451";
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string file = home + "/letter.eml";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(file, "To: friend@example.org\nSubject: x\n\nbody\n", 0600));
  auto r = send(home, *peer, {file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the message was not sent: localhost: 451"), std::string::npos) << r.err;
  EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Outgoing.mbox/mbox"));
  EXPECT_EQ(send(home, *peer, {"--cc", "x@example.org"}).status, 2);  // --to is required
}
