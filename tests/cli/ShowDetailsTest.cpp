// "show" on the mail a user meets every day: HTML with links, a Reply-To, a
// forwarded message, and a request for a read receipt, which show answers as
// "SendReadReceipt" says and never drops unanswered.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/SmtpPeer.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {

// Writes mbox unchanged as the one mailbox, Active, so its first entry is what "show 1" displays.
std::string homeWithActive(const std::string& mbox) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", mbox, 0600);
  return home;
}

// Takes the whole command line, since some tests put settings before the command. TZ=UTC keeps
// displayed times equal to the +0000 dates in the messages.
mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC"});
}

// fields must end with a newline, because the "\n" after it is the blank line that closes the
// header. From, To and Date are fixed here, so a case adds just what it is about.
std::string message(const std::string& fields, const std::string& body) {
  return "From x@y Thu Dec 31 04:24:21 2026\nFrom: Shop <shop@example.org>\nTo: me@example.org\n"
         "Date: Thu, 31 Dec 2026 04:24:21 +0000\n" +
         fields + "\n" + body + "\n";
}

}  // namespace

TEST(ShowDetails, LinksReplyToAndForwardedMessagesAreShownWithoutWarnings) {
  // In the link case, &amp; in the target is shown as &. The target is left out where the text
  // already says it, even without the final slash, and for "#top" and "javascript:" links just the
  // text remains. The picture's 12 base64 characters with one "=" decode to the 8 bytes shown. The
  // forwarded message gets its From, Date and decoded Subject, but not its To.
  struct Case {
    const char* name;
    std::string mbox;
    std::vector<std::string> shown;  // each in the output, in this order
    std::vector<std::string> absent;
  } cases[] = {
      {"an HTML link keeps its target",
       message("Subject: Sale\nMIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n",
               "<p><a href=\"https://shop.example.org/sale?a=1&amp;b=2\">Save 50% on everything</a></p>"
               "<p><a href=\"https://example.org/\">https://example.org</a> <a href=\"mailto:ann@example.org\">"
               "ann@example.org</a> <a href=\"#top\">top</a> <a href=\"javascript:x()\">run</a></p>"),
       {"Save 50% on everything <https://shop.example.org/sale?a=1&b=2>\n",
        "https://example.org ann@example.org top run\n"},
       {"<#top>", "javascript", "<https://example.org/>", "<mailto:"}},
      {"Reply-To is shown after From",
       message("Reply-To: Orders <orders@example.org>\nSubject: Your order\n", "Thanks."),
       {"From: Shop <shop@example.org>\nReply-To: Orders <orders@example.org>\nTo: me@example.org\n", "Thanks.\n"},
       {}},
      {"an unnamed picture and an HTML alternative are shown without a note on stderr",
       message("Subject: Photo\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=m\n",
               "--m\nContent-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nLook.\n"
               "--a\nContent-Type: text/html\n\n<p>Look.</p>\n--a--\n"
               "--m\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--m--"),
       {"Look.\n", "(no name) (image/png, 8 bytes)"},
       {}},
      {"a forwarded message names its sender, date and subject",
       message("Subject: Fwd: Minutes\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n",
               "--b\nContent-Type: text/plain\n\nSee below.\n--b\nContent-Type: message/rfc822\n\n"
               "From: Carol <carol@example.org>\nTo: bob@example.org\n"
               "Subject: =?UTF-8?Q?Protokoll_f=C3=BCr_heute?=\nDate: Wed, 30 Dec 2026 10:00:00 +0000\n\n"
               "The minutes are here.\n--b--"),
       {"See below.\n",
        "\n\nFrom: Carol <carol@example.org>\nDate: Wed, 30 Dec 2026 10:00:00 +0000\n"
        "Subject: Protokoll f\xc3\xbcr heute\n\nThe minutes are here.\n"},
       {"To: bob@example.org"}},
  };
  for (const auto& c : cases) {
    // A new home for each case, so that message 1 is the one from this case.
    std::string home = homeWithActive(c.mbox);
    auto r = cli(home, {"show", "1"});
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // None of these messages may cause a warning, not even the picture without a name or the HTML
    // alternative that is passed over.
    EXPECT_EQ(r.err, "") << c.name;
    // Each search starts where the last match ended, so the pieces must appear in the order given
    // and one stretch of output cannot serve for two of them. After a miss the position stays, so
    // the later pieces are still checked.
    size_t at = 0;
    for (const auto& piece : c.shown) {
      size_t found = r.out.find(piece, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << piece << "\nin:\n" << r.out;
      if (found != std::string::npos) at = found + piece.size();
    }
    // These are looked for in the whole output, whatever their position.
    for (const auto& piece : c.absent) EXPECT_EQ(r.out.find(piece), std::string::npos) << c.name << ": " << r.out;
  }
}

// A request for a read receipt: "Always" sends one to the sink and marks the
// message read; "Never" marks it read and sends nothing; "Ask", no setting,
// or a receipt that would go elsewhere than to the sender send nothing and
// leave the message unread, so that the request still stands.
TEST(ShowDetails, AReadReceiptRequestIsAnsweredAsTheSettingSaysOrLeftStanding) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  // Stops after the Message-ID without a blank line, so that the request appended in the loop
  // becomes one more header field and the "\n" after it ends the header.
  const std::string fromDan =
      "From d@x Thu Dec 31 06:00:00 2026\nFrom: Dan <dan@example.org>\nTo: me@example.org\n"
      "Subject: Please confirm\nDate: Thu, 31 Dec 2026 06:00:00 +0000\nMessage-ID: <confirm@example.org>\n";
  // In flags, "N" means that the message is still unread and "-" that it was marked read. An empty
  // note requires an empty stderr, so "Never" has to be silent.
  struct Case {
    const char* name;
    std::vector<std::string> setting;
    std::string request;
    bool sent;
    const char* flags;  // as list shows them afterwards
    const char* note;   // on stderr
  } cases[] = {
      {"Always",
       {"-SendReadReceipt", "Always"},
       "Disposition-Notification-To: dan@example.org\n",
       true,
       "-",
       "a read receipt was sent to dan@example.org"},
      {"Never", {"-SendReadReceipt", "Never"}, "Disposition-Notification-To: dan@example.org\n", false, "-", ""},
      {"Ask",
       {"-SendReadReceipt", "Ask"},
       "Disposition-Notification-To: dan@example.org\n",
       false,
       "N",
       "Dan asked for a read receipt: none was sent and the message stays unread"},
      {"no setting", {}, "Return-Receipt-To: dan@example.org\n", false, "N", "Dan asked for a read receipt"},
      {"Always, to another address",
       {"-SendReadReceipt", "Always"},
       "Disposition-Notification-To: tracker@elsewhere.example\n",
       false,
       "N",
       "Dan asked for a read receipt"},
  };
  // The homes are new for each case but the sink is not, so the receipts are counted over the
  // whole loop.
  size_t sentSoFar = 0;
  for (const auto& c : cases) {
    std::string home = homeWithActive(fromDan + c.request + "\nDid you read it?\n");
    std::vector<std::string> args = {"-MailHost",   "localhost",
                                     "-SMTPPort",   std::to_string(peer->plainPort()),
                                     "-SMTPCAFile", peer->certificateFile(),
                                     "-MailFrom",   "Me <me@example.org>"};
    // The setting has to come before "show"; the case without one adds nothing here.
    args.insert(args.end(), c.setting.begin(), c.setting.end());
    args.insert(args.end(), {"show", "1"});
    auto r = cli(home, args);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The text is shown whatever becomes of the receipt.
    EXPECT_NE(r.out.find("Did you read it?\n"), std::string::npos) << c.name;
    if (*c.note)
      EXPECT_NE(r.err.find(c.note), std::string::npos) << c.name << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << c.name;
    auto got = peer->received();
    if (c.sent) {
      // An ASSERT, since back() is read next.
      ASSERT_EQ(got.size(), sentSoFar + 1) << c.name;
      const auto& receipt = got.back();
      // The receipt goes to the one address that both asked for it and sent the message. In the
      // last case these differ, and nothing may be sent even with "Always".
      EXPECT_EQ(receipt.rcptTos, std::vector<std::string>{"dan@example.org"}) << c.name;
      EXPECT_NE(receipt.message.find("report-type=disposition-notification"), std::string::npos) << receipt.message;
      // This field ties the receipt to the message it answers, by the Message-ID given above.
      EXPECT_NE(receipt.message.find("Original-Message-ID: <confirm@example.org>"), std::string::npos);
      ++sentSoFar;
    } else {
      EXPECT_EQ(got.size(), sentSoFar) << c.name;
    }
    auto listed = cli(home, {"list", "--tsv"});
    // The mailbox holds one message, so the second tab-separated field of the output is its flags.
    EXPECT_EQ(tq::split(listed.out, '\t')[1], c.flags) << c.name << ": " << listed.out;
    // Shown again, an answered request is not answered twice.
    if (c.sent) {
      // The same command with "Always" again: no note on stderr and no new message at the sink. A
      // second receipt would show in either place.
      EXPECT_EQ(cli(home, args).err, "") << c.name;
      EXPECT_EQ(peer->received().size(), sentSoFar) << c.name;
    }
  }
}
