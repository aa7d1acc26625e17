// Read receipts: requesting one on outgoing mail, recognising the three
// forms of a request, the mail never answered, and the receipt itself.
#include <gtest/gtest.h>

#include <regex>

#include "filters/ReadReceipt.h"
#include "filters/TextView.h"
#include "foundation/TQUserDefaults.h"
#include "message/SimpleBody.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

// Exercises the read receipt filter from both ends: marking outgoing mail, then recognising,
// clearing and answering a request in mail that is shown. Most tests run a table of header fields
// through the static functions of ReadReceipt and compare the answer; the rest build whole
// messages and pass them through the filter. The decisions depend on header fields, on flags in a
// message's userInfo and on the user defaults, so tests that touch the defaults install a fresh
// home first. This helper adds the line feed that ends the last field of a table entry.
std::shared_ptr<Header> header(const std::string& fields) { return Header::headerWithString(fields + "\n"); }

TEST(ReadReceipt, OutgoingMailAsksOnlyWhenTheSwitchIsOn) {
  test::TestHome::installFreshHome();
  ReadReceipt filter;
  struct Case {
    // No value means that the key is absent from userInfo, which must behave like a switch turned
    // off.
    std::optional<bool> wanted;
    bool request;
  } cases[] = {{true, true}, {false, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    auto message = Message::messageWithString("From: Me <me@localhost>\nSubject: s\n\nbody\n");
    if (c.wanted) message->userInfo()[kReadReceiptKey] = *c.wanted;
    TextView view;
    filter.filterOutgoingUsingMessageRepresentation(message, view);
    const auto& h = *message->header();
    EXPECT_EQ(ReadReceipt::requestsReceipt(h), c.request);
    if (!c.request) continue;
    EXPECT_EQ(h.stringForKey("Received:"), "Received: by NeXT.Mailer (Mirabox.2.0.122b.RR)\n");
    // The address to notify is taken from the message's own From field.
    EXPECT_EQ(h.stringForKey("Disposition-Notification-To:"), "Disposition-Notification-To: Me <me@localhost>\n");
    ReadReceipt::requestReadReceipt(*message->header());  // once is enough
    // From, Subject, Received and Disposition-Notification-To make 4. A second request must not
    // add a fifth.
    EXPECT_EQ(h.headerKeys().size(), 4u);
  }
  EXPECT_FALSE(ReadReceipt::requestsReceiptByDefault());
}

// Field names match in any case, and an R in Status means the mail was read before, which cancels
// the request. The entry ending in three spaces is the cleared NeXT form and must not count as a
// request.
TEST(ReadReceipt, RecognisesEveryFormOfARequest) {
  struct Case {
    const char* fields;
    bool request;
  } cases[] = {
      {"From: a@localhost\nReceived: by NeXT.Mailer (Mirabox.1.RR)", true},
      {"From: a@localhost\nReceived: by NeXT.Mailer (Mirabox.1)   ", false},
      {"From: a@localhost\nreturn-receipt-to: a@localhost", true},
      {"From: a@localhost\nDisposition-Notification-To: a@localhost", true},
      {"From: a@localhost\nDisposition-Notification-To: a@localhost\nStatus: RO", false},  // already read
      {"From: a@localhost\nReceived: by NeXT.Mailer (Mirabox.1.RR)\nStatus: R", false},
      {"From: a@localhost", false},
  };
  for (const auto& c : cases) {
    auto h = header(c.fields);
    EXPECT_EQ(ReadReceipt::requestsReceipt(*h), c.request) << c.fields;
    // Clearing also runs on headers that ask for nothing, where it must do no harm.
    ReadReceipt::clearRequest(*h);
    EXPECT_FALSE(ReadReceipt::requestsReceipt(*h)) << c.fields;
  }
  // Cleared in place, the NeXT line keeps its length.
  auto h = header(
      "From: a@localhost\nReceived: by NeXT.Mailer (Mirabox.1.RR)\nReturn-Receipt-To: a@localhost\n"
      "Disposition-Notification-To: a@localhost");
  ReadReceipt::clearRequest(*h);
  // "(Mirabox.1.RR)" has 14 characters; without ".RR" it has 11, and three spaces after the
  // bracket make up the difference. The other two request fields are removed entirely.
  EXPECT_EQ(h->description(), "From: a@localhost\nReceived: by NeXT.Mailer (Mirabox.1)   \n\n");
}

// Precedence is compared without regard to case, so List counts like list. For Auto-Submitted
// anything but no is automatic, including a value not known in advance, and a remark in
// parentheses after no is ignored. A From field without a usable address leaves nobody to answer.
TEST(ReadReceipt, ListAndAutomaticMailIsNeverAnswered) {
  struct Case {
    const char* fields;
    const char* reason;  // empty: answered
  } cases[] = {
      {"From: a@localhost", ""},
      {"From: a@localhost\nList-Id: <dev.lists.localhost>", "mail from a list"},
      {"From: a@localhost\nPrecedence: bulk", "mail from a list"},
      {"From: a@localhost\nPrecedence: List", "mail from a list"},
      {"From: a@localhost\nPrecedence: junk", "mail from a list"},
      {"From: a@localhost\nPrecedence: first-class", ""},
      {"From: a@localhost\nAuto-Submitted: auto-generated", "automatically sent mail"},
      {"From: a@localhost\nAuto-Submitted: auto-replied", "automatically sent mail"},
      {"From: a@localhost\nAuto-Submitted: no", ""},
      {"From: a@localhost\nAuto-Submitted: no (a person wrote this)", ""},
      {"From: a@localhost\nAuto-Submitted: notification", "automatically sent mail"},
      {"Subject: no sender", "no address to answer"},
      {"From: undisclosed", "no address to answer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadReceipt::reasonNotToAnswer(*header(c.fields)).value_or(""), c.reason) << c.fields;
}

// The second answer is for a request whose receipt would go to an address other than the sender's.
// There Always is lowered to Ask, so nothing goes to a third address without a question. Values
// must match exactly: always and YES are unknown and fall back to asking.
TEST(ReadReceipt, TheSettingIsReadSafely) {
  test::TestHome::installFreshHome();
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  auto ordinary = header("From: A <a@localhost>\nDisposition-Notification-To: a@localhost");
  auto elsewhere = header("From: A <a@localhost>\nDisposition-Notification-To: collector@localhost");
  struct Case {
    std::optional<std::string> setting;
    ReadReceipt::Answer answer, answerElsewhere;
  } cases[] = {
      {std::nullopt, ReadReceipt::Answer::Ask, ReadReceipt::Answer::Ask},
      {"Ask", ReadReceipt::Answer::Ask, ReadReceipt::Answer::Ask},
      {"Always", ReadReceipt::Answer::Send, ReadReceipt::Answer::Ask},
      {"Never", ReadReceipt::Answer::Never, ReadReceipt::Answer::Never},
      {"always", ReadReceipt::Answer::Ask, ReadReceipt::Answer::Ask},
      {"YES", ReadReceipt::Answer::Ask, ReadReceipt::Answer::Ask},
  };
  for (const auto& c : cases) {
    // The unset case removes the key, so it does not depend on which case ran before it.
    if (c.setting)
      d.setObject(tq::PlistValue(*c.setting), "SendReadReceipt");
    else
      d.removeObjectForKey("SendReadReceipt");
    EXPECT_EQ(ReadReceipt::answerForSetting(*ordinary), c.answer) << c.setting.value_or("unset");
    EXPECT_EQ(ReadReceipt::answerForSetting(*elsewhere), c.answerElsewhere) << c.setting.value_or("unset");
  }
}

TEST(ReadReceipt, TheReceiptIsAStandardDispositionNotification) {
  test::TestHome::installFreshHome();
  auto& d = tq::TQUserDefaults::standardUserDefaults();
  d.setObject(tq::PlistValue("Reader <reader@localhost>"), "MailFrom");
  d.setObject(tq::PlistValue("replies@localhost"), "MailReplyTo");
  // The subject is an encoded word. The receipt has to quote it decoded, so the body is searched
  // for the UTF-8 text.
  auto requesting = header(
      "From: Writer <writer@localhost>\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\nDate: Tue, 29 Dec 2026 10:00:00 +0000\n"
      "Message-ID: <abc@localhost>\nDisposition-Notification-To: Writer <writer@localhost>");
  // Passing a fixed time in, instead of reading the clock, lets the body be compared with the same
  // date string.
  const int64_t now = 1798711200;  // Dec 2026
  auto receipt = ReadReceipt::receiptForHeader(*requesting, now, true);
  const auto& h = *receipt->header();
  EXPECT_EQ(h.to(), "Writer <writer@localhost>\n");
  EXPECT_EQ(h.from(), "Reader <reader@localhost>\n");
  EXPECT_EQ(h.replyTo(), "replies@localhost\n");
  EXPECT_EQ(h.subject(), "Read Receipt\n");
  // This is the mark that reasonNotToAnswer refuses, so a receipt cannot set off another receipt.
  EXPECT_EQ(h.substringForKey("Auto-Submitted:"), "auto-replied\n");
  EXPECT_EQ(h.substringForKey("In-Reply-To:"), "<abc@localhost>\n");
  EXPECT_TRUE(std::regex_search(*h.date(), std::regex("^[A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} 2026 ")));
  const std::string type = *h.substringForKey("Content-Type:");
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(type.rfind("multipart/report; report-type=disposition-notification; boundary=\"", 0), 0u) << type;
  const std::string body = *receipt->body()->stringValue();
  // The literal is split after \x9F because the e that follows is a hexadecimal digit and would be
  // taken into the escape.
  EXPECT_NE(body.find("Your message regarding \"Gr\xC3\xBC\xC3\x9F"
                      "e\" of Tue, 29 Dec 2026 10:00:00 +0000 was read on " +
                      Header::dateStringWithTime(now) + "\n"),
            std::string::npos)
      << body;
  // Final-Recipient holds the bare address from MailFrom, without the name. The last argument of
  // receiptForHeader, true here, selects the manual form of Disposition.
  for (const char* line :
       {"Content-Type: message/disposition-notification\n", "Final-Recipient: rfc822; reader@localhost\n",
        "Original-Message-ID: <abc@localhost>\n", "Disposition: manual-action/MDN-sent-manually; displayed\n"})
    EXPECT_NE(body.find(line), std::string::npos) << line;
  // The text boundary=" is 10 characters long, so the value starts 10 after it is found and runs
  // to the last quote.
  const std::string boundary =
      type.substr(type.find("boundary=\"") + 10, type.rfind('"') - type.find("boundary=\"") - 10);
  // The two hyphens after the boundary mark the end of the last part.
  EXPECT_NE(body.find("\n--" + boundary + "--\n"), std::string::npos);

  // Without a subject, the shorter text; sent unasked, the automatic form.
  auto bare =
      ReadReceipt::receiptForHeader(*header("From: w@localhost\nDate: Tue, 29 Dec 2026 10:00:00 +0000"), now, false);
  // This header has no Disposition-Notification-To, Subject or Message-ID, and a receipt must
  // still come out.
  const std::string bareBody = *bare->body()->stringValue();
  EXPECT_NE(bareBody.find("Your message of Tue, 29 Dec 2026 10:00:00 +0000 was read on "), std::string::npos);
  EXPECT_NE(bareBody.find("Disposition: automatic-action/MDN-sent-automatically; displayed\n"), std::string::npos);
}

TEST(ReadReceipt, APartOrAMessageWithoutARequestTriggersNothing) {
  test::TestHome::installFreshHome();
  ReadReceipt filter;
  // Without kTopLevelMessageKey in userInfo the filter does nothing, so the request is still there
  // afterwards.
  auto message = Message::messageWithString("From: a@localhost\nReturn-Receipt-To: a@localhost\n\nbody\n");
  TextView view;
  filter.filterIncomingUsingMessageRepresentation(message, view);  // no TQTopLevelMessage
  EXPECT_TRUE(ReadReceipt::requestsReceipt(*message->header()));

  // Shown whole, the request is cleared at once, before anything is decided
  // (and list mail, never answered, is cleared the same way).
  for (const char* extra : {"", "List-Id: <l.localhost>\n"}) {
    auto shown = Message::messageWithString(std::string("From: a@localhost\nReturn-Receipt-To: a@localhost\n") + extra +
                                            "\nbody\n");
    // The flag is the only thing, apart from the list field, that differs from the message above,
    // so the clearing is due to it.
    shown->userInfo()[kTopLevelMessageKey] = true;
    filter.filterIncomingUsingMessageRepresentation(shown, view);
    EXPECT_FALSE(ReadReceipt::requestsReceipt(*shown->header())) << extra;
    EXPECT_FALSE(shown->header()->returnReceiptTo()) << extra;
  }
}

}  // namespace
}  // namespace mirabox
