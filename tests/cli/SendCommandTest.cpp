// "mirabox-cli send" against the SMTP sink, in a throw-away home.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/SmtpPeer.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {
// The settings come before "send" and the caller's arguments after it. The CA file is the sink's
// own certificate, which lets the client verify the TLS connection to localhost. Since -MailFrom
// is given here, a letter needs no From field of its own.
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
  // Declares peer, a sink set up from options, or skips the test. The options have to be filled in
  // before this line.
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string file = home + "/letter.eml";
  // The literal is split before "e" because a hex escape takes in as many hex digits as follow:
  // "\x9fe" would be read as one character that is out of range. The subject is Grüße. The file
  // has no From, Date or Message-ID, so what the test finds of these was added by send.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(
      file, "To: friend@example.org\nSubject: Gr\xc3\xbc\xc3\x9f" "e\n\nCaf\xc3\xa9 au lait.\n", 0600));
  auto r = send(home, *peer, {file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sent\n");
  auto got = peer->received();
  // An ASSERT, since got[0] is read below.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].tls);
  EXPECT_EQ(got[0].mailFrom, "me@example.org");
  EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"friend@example.org"});
  const std::string& m = got[0].message;
  EXPECT_NE(m.find("Subject: =?UTF-8?B?"), std::string::npos) << m;
  // The one non-ASCII letter in the body, é, exists in Latin-1, so the text goes out as iso-8859-1
  // although the file is UTF-8. The subject above is still encoded as UTF-8.
  EXPECT_NE(m.find("charset=iso-8859-1"), std::string::npos) << m;
  EXPECT_NE(m.find("Message-ID: <"), std::string::npos) << m;
  std::string archived;
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Outgoing.mbox/mbox", archived));
  // The copy starts with an mbox separator line, which makes it an entry of a mailbox and not just
  // a saved message.
  EXPECT_EQ(archived.rfind("From ", 0), 0u);
  EXPECT_NE(archived.find("X-Mailer: Mirabox"), std::string::npos);
}

TEST(SendCommand, ARefusalAfterDataIsShownAndNothingIsArchived) {
  SmtpPeer::Options options;
  options.user.clear();
  // The sink answers 451 once it has the message data. That is the last moment at which a send can
  // fail, so it shows that the copy in Outgoing waits for the server's acceptance.
  options.refuseData = "451";
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string file = home + "/letter.eml";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(file, "To: friend@example.org\nSubject: x\n\nbody\n", 0600));
  auto r = send(home, *peer, {file});
  EXPECT_EQ(r.status, 1);
  // The server's reply code has to reach the user, after the name of the host that gave it.
  EXPECT_NE(r.err.find("the message was not sent: localhost: 451"), std::string::npos) << r.err;
  EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Outgoing.mbox/mbox"));
  EXPECT_EQ(send(home, *peer, {"--cc", "x@example.org"}).status, 2);  // --to is required
}

namespace {
// send with the body on standard input; the output file is in the home.
mirabox::test::ChildProcess::Result sendTyped(const std::string& home, int port, const std::string& certificate,
                                              const std::string& typed, std::vector<std::string> args) {
  // The text goes through a file because the child takes its standard input from one; it must be
  // written before the child runs. The port and the certificate are separate parameters, and not a
  // peer, so that a case can name the port of a sink that is gone.
  std::string input = home + "/typed.txt";
  tq::FileManager::writeFileAtomically(input, typed, 0600);
  std::vector<std::string> all = {
      "-MailHost",       "localhost", "-SMTPPort", std::to_string(port),  "-SMTPCAFile", certificate,
      "-TimeoutRetries", "300",       "-MailFrom", "Me <me@example.org>", "send"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::ChildProcess(MIRABOX_CLI, all)
      .environment({"HOME=" + home, "TZ=UTC"})
      .stdinFrom(input)
      .stdoutTo(home + "/out.txt")
      .run();
}
}  // namespace

// What was typed is kept in Drafts when the message does not go: the server
// stopped, or a refusal of the message.
TEST(SendCommand, AMessageThatIsNotSentIsKeptInDrafts) {
  SmtpPeer::Options refusing;
  refusing.user.clear();
  refusing.refuseData = "554";
  MIRABOX_SMTP_OR_SKIP(refuser, refusing);
  SmtpPeer::Options plain;
  plain.user.clear();
  MIRABOX_SMTP_OR_SKIP(stopped, plain);
  // The port has to be read before reset(), which leaves the pointer null.
  int stoppedPort = stopped->plainPort();
  stopped.reset();  // the server is down: its port refuses connections
  // Both cases share this home, so the drafts add up: the first failure becomes Drafts message 1
  // and the second message 2. The loop relies on this when it expects i + 1.
  std::string home = mirabox::test::TestHome::installFreshHome();
  struct Case {
    const char* name;
    int port;
    std::string typed;
    const char* why;
  } cases[] = {
      {"the server is down", stoppedPort, "Dear Bob,\nthe first letter.\n", "Connection refused"},
      {"the server refuses the message", refuser->plainPort(), "Dear Bob,\nthe second letter.\n", "554"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The certificate is the refuser's in both cases, as the stopped sink no longer exists to be
    // asked. For the stopped port it makes no difference: the connection is refused before TLS
    // begins.
    auto r =
        sendTyped(home, c.port, refuser->certificateFile(), c.typed, {"--to", "bob@example.org", "--subject", c.name});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.err.find("the message was not sent: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    // The error tells the user where the text went, and the number in it must be the one that
    // "show" accepts below.
    EXPECT_NE(r.err.find(tq::stringWithFormat("; it is in Drafts as message %zu\n", i + 1)), std::string::npos)
        << r.err;
    auto shown = mirabox::test::runProgram(MIRABOX_CLI, {"show", "Drafts", std::to_string(i + 1)}, {"HOME=" + home});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("To: bob@example.org\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(std::string("Subject: ") + c.name + "\n"), std::string::npos) << shown.out;
    // The blank line ends the header, so this checks that the typed text follows it whole, from
    // its first line on.
    EXPECT_NE(shown.out.find("\n\n" + c.typed), std::string::npos) << shown.out;
  }
  // A message answered with 554 does not count as received, and no copy of it may appear in
  // Outgoing.
  EXPECT_TRUE(refuser->received().empty());
  EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Outgoing.mbox/mbox"));
}

TEST(SendCommand, RepeatedRecipientOptionsAddUpAndASecondSubjectIsAUsageError) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  // One --to holds a single address and the other a list of two, so both ways of naming several
  // recipients are mixed. The five recipients have to reach the envelope in the order given, To
  // before Cc.
  auto r = sendTyped(home, peer->plainPort(), peer->certificateFile(), "hello\n",
                     {"--to", "bob@example.org", "--to", "carol@example.org, dave@example.org", "--cc",
                      "erin@example.org", "--cc", "frank@example.org", "--subject", "All of you"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"bob@example.org", "carol@example.org", "dave@example.org",
                                                      "erin@example.org", "frank@example.org"}));
  // Repeated options are merged into one field, joined with ", ". The "\r\n" directly after dave
  // shows that nothing follows him and that no second To line was needed.
  EXPECT_NE(got[0].message.find("To: bob@example.org, carol@example.org, dave@example.org\r\n"), std::string::npos)
      << got[0].message;
  EXPECT_NE(got[0].message.find("Cc: erin@example.org, frank@example.org\r\n"), std::string::npos) << got[0].message;

  // Recipients add up but a subject cannot, so the second one is refused as a usage error and not
  // silently preferred to the first.
  r = sendTyped(home, peer->plainPort(), peer->certificateFile(), "hello\n",
                {"--to", "bob@example.org", "--subject", "one", "--subject", "two"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--subject given more than once"), std::string::npos) << r.err;
  // received() still holds the message from the first run, so a count of 1 means that the refused
  // command sent nothing.
  EXPECT_EQ(peer->received().size(), 1u);
}
