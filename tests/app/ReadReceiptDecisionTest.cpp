// Answering read receipts as a user meets it: a message that asks for one is
// shown in the message list window, and what the SMTP sink received (and
// what the user was asked) is checked for every setting of
// "SendReadReceipt" against ordinary, list and automatic mail.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/ReadReceiptMailer.h"
#include "app/RepositoryViewer.h"
#include "app/ViewerFixture.h"
#include "filters/ReadReceipt.h"
#include "foundation/RunLoop.h"
#include "foundation/TQUserDefaults.h"
#include "peers/SmtpPeer.h"
#include "store/CachedBerkleyMessageRepository.h"

namespace mirabox::test {
namespace {

class ReadReceiptDecision : public ViewerFixture {};

// One sort of mail under test. extraFields goes into the header right before the blank line that
// ends it, so it must end with a newline; answerable says whether a receipt may go out at all,
// whatever the setting.
struct Kind {
  const char* name;
  const char* extraFields;
  bool answerable;
};

// The order matters: mailbox() writes the messages in this order and the test takes row N to be
// kKinds[N]. The last three do ask for a receipt, so it is only their list, bulk or automatic mark
// that must hold the answer back.
const Kind kKinds[] = {
    {"ordinary (standard request)", "Disposition-Notification-To: Writer <writer@localhost>\n", true},
    {"ordinary (NeXT request)", "Received: by NeXT.Mailer (Other.4.0.RR)\n", true},
    {"list", "Disposition-Notification-To: Writer <writer@localhost>\nList-Id: <dev.localhost>\n", false},
    {"bulk", "Return-Receipt-To: writer@localhost\nPrecedence: bulk\n", false},
    {"auto-submitted", "Disposition-Notification-To: writer@localhost\nAuto-Submitted: auto-generated\n", false},
};

// Writes one message per entry of kKinds and returns the path of the mbox file. The stream closes
// as the function returns, so the file is complete before a repository opens it. Message-IDs run
// from m1 to m5 and are the same in every mailbox.
std::string mailbox(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  std::ofstream out(dir + "/mbox", std::ios::binary);
  int n = 0;
  for (const auto& kind : kKinds) {
    out << "From writer@localhost Mon Dec 28 10:00:00 2026\n"
        << "From: Writer <writer@localhost>\nTo: reader@localhost\nDate: Mon, 28 Dec 2026 10:00:00 +0000\n"
        << "Message-ID: <m" << ++n << "@localhost>\nSubject: " << kind.name << "\n"
        << kind.extraFields << "\nPlease confirm.\n\n";
  }
  return dir + "/mbox";
}

TEST_F(ReadReceiptDecision, WhatIsSentForEachSettingAndKindOfMail) {
  MIRABOX_SMTP_OR_SKIP(peer, SmtpPeer::Options{});
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue("localhost"), "MailHost");
  d.setObject(tq::PlistValue(std::to_string(peer->plainPort())), "SMTPPort");
  d.setObject(tq::PlistValue("none"), "SMTPSecurity");
  d.setObject(tq::PlistValue("Reader <reader@localhost>"), "MailFrom");
  ReadReceiptMailer::install();

  // No setting at all and the unknown word "Sometimes" both behave like "Ask". The answer counts
  // only when a question is put: "Never" sends nothing although the answer is 1.
  struct Case {
    std::optional<std::string> setting;
    int answer;        // what the user answers when asked (1: Yes)
    bool asks, sends;  // for answerable mail
  } cases[] = {
      {std::nullopt, 1, true, true}, {"Ask", 1, true, true},     {"Ask", 0, true, false},
      {"Always", 1, false, true},    {"Never", 1, false, false}, {"Sometimes", 0, true, false},
  };
  // Running total at the sink, which serves all cases. The two answerable kinds each send one
  // receipt in the first, second and fourth case, so after the cases it stands at 2, 4, 4, 6, 6
  // and 6.
  size_t received = 0;
  int box = 0;
  for (const auto& c : cases) {
    if (c.setting)
      d.setObject(tq::PlistValue(*c.setting), "SendReadReceipt");
    else
      d.removeObjectForKey("SendReadReceipt");
    _presenter->answer = c.answer;
    // Each case gets its own mailbox, from Case1.mbox on, so that no message was already shown
    // under an earlier setting.
    auto repository = std::make_shared<CachedBerkleyMessageRepository>(
        mailbox(_mailboxes + "/Case" + std::to_string(++box) + ".mbox"));
    repository->initializeMessageOffsets();
    RepositoryViewer viewer(repository);
    for (size_t row = 0; row < std::size(kKinds); ++row) {
      const Kind& kind = kKinds[row];
      SCOPED_TRACE(c.setting.value_or("unset") + " answer " + std::to_string(c.answer) + " / " + kind.name);
      _presenter->questions.clear();
      viewer.setSelectedRows({row});
      ASSERT_TRUE(viewer.messageSelected());
      // Main-loop work gets a quarter of a second, then receipts under way are waited for. Both
      // come before the counts, or a late question or mail would be missed here and charged to the
      // next row.
      tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(250));
      ASSERT_TRUE(ReadReceipt::waitForPendingReceipts(std::chrono::seconds(20)));
      const bool asked = kind.answerable && c.asks;
      const bool sent = kind.answerable && c.sends;
      ASSERT_EQ(_presenter->questions.size(), asked ? 1u : 0u);
      if (asked) {
        EXPECT_EQ(_presenter->questions[0],
                  "Read Receipt: Writer has requested a read receipt of this message.   Do you want to send one? "
                  "[Yes|No]");
      }
      auto all = peer->received();
      ASSERT_EQ(all.size(), received + (sent ? 1 : 0));
      if (sent) {
        // The count above has just grown by one, so the last mail is this row's receipt.
        const SmtpReceived& r = all.back();
        EXPECT_EQ(r.rcptTos, std::vector<std::string>{"writer@localhost"});
        for (const char* line :
             {"Auto-Submitted: auto-replied", "Subject: Read Receipt", "To: Writer <writer@localhost>",
              "multipart/report; report-type=disposition-notification",
              "Content-Type: message/disposition-notification"})
          EXPECT_NE(r.message.find(line), std::string::npos) << line << "\n" << r.message;
        // Subject and date are those of the message being answered, which ties the receipt to this
        // row and not to the one before.
        EXPECT_NE(r.message.find(std::string("regarding \"") + kind.name + "\" of Mon, 28 Dec 2026 10:00:00 +0000"),
                  std::string::npos);
        EXPECT_TRUE(std::regex_search(r.message, std::regex("\nDate: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} ")));
        // The disposition mode tells whether a person decided: manual when the user was asked,
        // automatic under "Always".
        EXPECT_NE(
            r.message.find(c.asks ? "manual-action/MDN-sent-manually" : "automatic-action/MDN-sent-automatically"),
            std::string::npos);
      }
      received = all.size();
    }
  }
}

}  // namespace
}  // namespace mirabox::test
