// Delivery on a worker while the main thread keeps running its run loop and
// editing other composers: the worker touches only the built message, its
// result comes back through the run loop, and several deliveries at once
// each end in their own composer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/Composer.h"
#include "foundation/RunLoop.h"
#include "foundation/TQUserDefaults.h"
#include "peers/SmtpPeer.h"
#include "store/Mailbox.h"
#include "support/TestHome.h"

using namespace mirabox;

TEST(ComposerDeliveryThreads, DeliveriesRunBesideTheMainThread) {
  test::SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = test::TestHome::installFreshHome();
  Mailbox::resetMailboxPath();
  mkdir((home + "/Mailboxes").c_str(), 0700);
  Mailbox::setMailboxPath(home + "/Mailboxes");
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue("localhost"), "MailHost");
  d.setObject(tq::PlistValue(std::to_string(peer->plainPort())), "SMTPPort");
  d.setObject(tq::PlistValue(peer->certificateFile()), "SMTPCAFile");
  d.setObject(tq::PlistValue("me@example.org"), "MailFrom");
  d.setObject(tq::PlistValue("300"), "TimeoutRetries");
  std::vector<std::shared_ptr<Composer>> composers;
  for (int i = 0; i < 4; ++i) {
    auto c = Composer::create(nullptr);
    c->setTo("friend" + std::to_string(i) + "@example.org");
    c->setSubject("Message " + std::to_string(i));
    c->setText("Text " + std::to_string(i) + "\n");
    ASSERT_TRUE(c->deliver());
    composers.push_back(c);
  }
  // The main thread goes on working while the workers talk to the server.
  auto typing = Composer::create(nullptr);
  auto deadline = tq::RunLoop::Clock::now() + std::chrono::seconds(120);
  auto pending = [&] {
    for (auto& c : composers)
      if (c->isDelivering()) return true;
    return false;
  };
  for (int round = 0; pending() && tq::RunLoop::Clock::now() < deadline; ++round) {
    typing->setText("round " + std::to_string(round));
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(20));
  }
  for (auto& c : composers) EXPECT_EQ(c->deliveryState(), Composer::DeliveryState::Sent) << c->deliveryError();
  EXPECT_EQ(peer->received().size(), composers.size());
  Mailbox::resetMailboxPath();
}
