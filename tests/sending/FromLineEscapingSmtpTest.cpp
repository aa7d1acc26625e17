// What reaches the server has its "From " lines escaped, also for mail that
// did not pass the outgoing filter chain.
#include <gtest/gtest.h>

#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "peers/SmtpPeer.h"
#include "sending/TQSMTPMailer.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

TEST(FromLineEscapingSmtp, TheSinkReceivesEscapedLines) {
  MIRABOX_SMTP_OR_SKIP(peer, test::SmtpPeer::Options{});
  test::TestHome::installFreshHome();
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue(std::to_string(peer->plainPort())), "SMTPPort");
  d.setObject(tq::PlistValue("none"), "SMTPSecurity");
  TQSMTPMailer mailer;
  mailer.setMailhost("localhost");
  auto message = Message::messageWithString(
      "From: a@localhost\nTo: b@localhost\nSubject: s\n\nFrom the first line\nFrom\nmiddle\nFrom here\n");
  ASSERT_TRUE(mailer.sendMessage(*message)) << mailer.error();
  auto received = peer->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].message.find("\r\n\r\n>From the first line\r\nFrom\r\nmiddle\r\n>From here\r\n"),
            std::string::npos)
      << received[0].message;
  EXPECT_EQ(*message->body()->stringValue(), "From the first line\nFrom\nmiddle\nFrom here\n");  // not changed
}

}  // namespace
}  // namespace mirabox
