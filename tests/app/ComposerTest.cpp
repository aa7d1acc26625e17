// The composer's behaviour without a window: replies, forwards and
// quotations of a message list's message, the header it builds, delivery
// to the SMTP sink (and what is kept when the server refuses), drafts and
// the closing question, attachments as a mail reader sees them, address
// completion and the recovery copy that outlives a killed program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/Composer.h"
#include "app/RepositoryViewer.h"
#include "app/ViewerFixture.h"
#include "filters/NeXTmail.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "message/SimpleBody.h"
#include "peers/SmtpPeer.h"
#include "sending/TQAddressBook.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

// Drives Composer objects directly and checks the fields they hold, the headers and messages they
// build, and what ends up on the server and on disk. Cases that need a message list open a small
// mailbox through viewerOf; the others create the composer with a null viewer. Delivery cases call
// useSink before deliver(), so that the worker talks to a local SMTP peer, and then compare what
// the peer received with the Outgoing and Drafts mailboxes. Alerts and questions go to the
// fixture's presenter, which records them and gives the answer a test has set. User defaults, the
// mail type table and the recovery interval are shared by the composers, so the order of setting
// and creating matters.
class ComposerTest : public test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    d().setObject(tq::PlistValue("localhost"), "MailHost");
    d().setObject(tq::PlistValue("Me <me@example.org>"), "MailFrom");
    d().setObject(tq::PlistValue("300"), "TimeoutRetries");
    d().setBool(false, "QuoteCursorPositionAtEnd");
    // The completion test calls this again after writing its alias file, because the book has to
    // be rebuilt before new aliases can be offered.
    TQAddressBook::resetDefaultBook();
  }
  static tq::TQUserDefaults& d() { return tq::TQUserDefaults::standardUserDefaults(); }

  // A mailbox "In" holding the messages (header text, a blank line, the
  // body) and a viewer over it with the first one selected.
  std::unique_ptr<RepositoryViewer> viewerOf(const std::vector<std::string>& messages) {
    std::string dir = _mailboxes + "/In.mbox";
    // The result is not checked: a table loop calls this once per case, and from the second call
    // on the directory already exists.
    mkdir(dir.c_str(), 0700);
    // Opening the stream truncates the file, so each call replaces the earlier messages instead of
    // adding to them.
    std::ofstream out(dir + "/mbox", std::ios::binary);
    // Each message gets an mbox separator line in front and one newline behind. For a message that
    // ends in a newline, as kPlain does, that makes the blank line that parts it from the next
    // separator.
    for (const auto& m : messages) out << "From someone@example.org Mon Jan  1 10:00:00 2024\n" << m << "\n";
    // Closed before the repository opens the same path; until then part of the text could still
    // sit in the stream's buffer.
    out.close();
    auto viewer = std::make_unique<RepositoryViewer>(BerkleyMailbox::mailboxWithPath(dir + "/mbox")->repository());
    viewer->setSelectedRows({0});
    // The forwarding and quoting tests read messageText() afterwards, so the selected message has
    // to be displayed here, not just its row selected.
    viewer->messageSelected();
    return viewer;
  }

  // Must run before deliver(), and the peer has to live until the delivery has ended. The port is
  // stored as a string, like the other defaults set here.
  void useSink(const test::SmtpPeer& peer) {
    d().setObject(tq::PlistValue(std::to_string(peer.plainPort())), "SMTPPort");
    d().setObject(tq::PlistValue(peer.certificateFile()), "SMTPCAFile");
  }

  static std::string field(const Header& h, const char* key) {
    auto v = h.substringForKey(key);
    return v ? Composer::cleanedHeaderValue(*v) : "<none>";
  }

  // The messages of a mailbox of the mailbox directory.
  size_t countOf(const std::string& name) {
    std::string path = _mailboxes + "/" + name + ".mbox/mbox";
    // A mailbox that nothing was saved to has no file yet and counts as 0, so a test can ask about
    // Drafts or Outgoing before the first save.
    if (!tq::FileManager::fileExists(path)) return 0;
    return CachedBerkleyMessageRepository::repositoryWithPath(path)->numberOfMessages();
  }
  // Gives the raw mailbox text, separator lines included, so that tests can look for what was
  // really stored, such as a Bcc line.
  std::string fileOf(const std::string& name) {
    std::string text;
    tq::FileManager::readFile(_mailboxes + "/" + name + ".mbox/mbox", text);
    return text;
  }
};

// Two addresses in To and one in Cc give a reply to all something to gather, and the two body
// lines show whether quoting prefixes each of them. Several tests repeat its subject, date and
// identifier literally.
const char* kPlain =
    "From: Ann <ann@example.org>\nTo: me@example.org, bob@example.org\nCc: carl@example.org\n"
    "Subject: Lunch\nDate: Tue, 2 Jan 2024 10:00:00 +0000\nMessage-ID: <lunch@example.org>\n\n"
    "Shall we?\nAt noon.\n";

// The table fixes these rules: a Reply-To with a value wins over From, an empty one counts as
// absent, and a subject that starts with "Re: " does not get a second one. A reply to all puts the
// old Cc before the old To, so "To: a" with "Cc: b" gives "b, a", and a missing field leaves no
// stray comma.
TEST_F(ComposerTest, RepliesAddressTheReplyToOrTheSenderAndReplyToAllGathersCc) {
  struct Case {
    const char* header;
    bool all;
    const char* to;
    const char* cc;
    const char* subject;
  } cases[] = {
      {"From: Ann <ann@example.org>\nTo: a\nCc: b\nSubject: Lunch\n", false, "Ann <ann@example.org>", "", "Re: Lunch"},
      {"From: Ann <ann@example.org>\nReply-To: list@example.org\nTo: a\nSubject: Re: Lunch\n", false,
       "list@example.org", "", "Re: Lunch"},
      {"From: Ann <ann@example.org>\nReply-To: \nTo: a\nSubject: x\n", false, "Ann <ann@example.org>", "", "Re: x"},
      {"From: ann@example.org\nTo: a\nCc: b\nSubject: x\n", true, "ann@example.org", "b, a", "Re: x"},
      {"From: ann@example.org\nTo: a\nSubject: x\n", true, "ann@example.org", "a", "Re: x"},
      {"From: ann@example.org\nCc: b\nSubject: x\n", true, "ann@example.org", "b", "Re: x"},
      {"From: ann@example.org\nSubject: x\n", true, "ann@example.org", "", "Re: x"},
  };
  for (const auto& c : cases) {
    auto viewer = viewerOf({std::string(c.header) + "Message-ID: <m1@example.org>\n\nbody\n"});
    auto composer = Composer::create(viewer.get());
    // Replying has to overwrite the Cc field, not add to it: the first case expects an empty Cc
    // although this value was there before.
    composer->setCc("left over");
    ASSERT_TRUE(c.all ? composer->replyAllMessage() : composer->replyMessage()) << c.header;
    EXPECT_EQ(composer->to(), c.to) << c.header;
    EXPECT_EQ(composer->cc(), c.cc) << c.header;
    EXPECT_EQ(composer->subject(), c.subject) << c.header;
    EXPECT_EQ(composer->replyMessageID(), "<m1@example.org>");
    EXPECT_EQ(field(*composer->header(), "In-Reply-To"), "<m1@example.org>");
  }
  // Without a message list, or with no message selected: nothing happens.
  auto lone = Composer::create(nullptr);
  EXPECT_FALSE(lone->replyMessage());
  EXPECT_FALSE(lone->forwardMessage());
  auto viewer = viewerOf({kPlain});
  // With the selection cleared the reply must return false and leave the To field as it was, even
  // though the viewer still has a message in its list.
  viewer->clearSelection();
  auto unselected = Composer::create(viewer.get());
  EXPECT_FALSE(unselected->replyAllMessage());
  EXPECT_EQ(unselected->to(), "");
}

TEST_F(ComposerTest, AViewerThatGoesAwayLeavesTheComposerWithoutOne) {
  auto viewer = viewerOf({kPlain});
  auto composer = Composer::create(viewer.get());
  // The composer outlives its viewer here. It must notice the destruction and answer null, because
  // a pointer kept past this line would dangle; replying then fails as it does for a composer
  // created without a viewer.
  viewer.reset();
  EXPECT_EQ(composer->repositoryViewer(), nullptr);
  EXPECT_FALSE(composer->replyMessage());
}

TEST_F(ComposerTest, ForwardingPutsTheDisplayedMessageAfterTheIntroAndKeepsTheSubject) {
  auto viewer = viewerOf({kPlain});
  auto composer = Composer::create(viewer.get());
  ASSERT_TRUE(composer->forwardMessage());
  // The viewer's own text serves as the expected value, so the test does not depend on how the
  // displayed header is laid out.
  std::string shown = viewer->messageText().string();
  EXPECT_EQ(composer->text(), "\n\nBegin forwarded message:\n\n" + shown);
  // Without this check an empty display would satisfy the comparison above.
  EXPECT_NE(shown.find("At noon."), std::string::npos) << shown;
  EXPECT_EQ(composer->subject(), "Lunch");
  // The insertion point stays in front of the two leading newlines, so typing starts above the
  // forwarded message.
  EXPECT_EQ(composer->insertionPoint(), 0u);
  // A subject typed already stays.
  auto typed = Composer::create(viewer.get());
  typed->setSubject("See this");
  typed->forwardMessage();
  EXPECT_EQ(typed->subject(), "See this");
}

TEST_F(ComposerTest, QuotingReplacesTheHeaderFieldsAndPrefixesEveryLine) {
  // An empty selection quotes the message body. Field names match in any case, a missing field
  // becomes "?", and an unclosed "$(" stays as it stands. The first case holds a backslash and an
  // n as two characters, which must turn into a line end just like the real newline of the others.
  // A selection "z\n" gives "> z\n> ", since the empty piece after its newline is prefixed too,
  // while the whole body ends without such a prefix. With the cursor at the end, "noon" also gains
  // a closing newline.
  struct Case {
    const char* quoteHeader;
    const char* selection;
    bool cursorAtEnd;
    const char* text;  // what the composer holds afterwards
    bool insertionAtEnd;
  } cases[] = {
      {"On $(Date:) $(From:) wrote:\\n", "", false,
       "On Tue, 2 Jan 2024 10:00:00 +0000 Ann <ann@example.org> wrote:\n> Shall we?\n> At noon.\n", false},
      {"$(from:) says:\n", "At noon.", false, "Ann <ann@example.org> says:\n> At noon.", false},
      {"$(X-Missing:) and $(subject:) wrote:\n", "noon", true, "? and Lunch wrote:\n> noon\n", true},
      {"Unclosed $(From: here\n", "x", false, "Unclosed $(From: here\n> x", false},
      {"$(Subject:)$(Subject:)\n", "y", false, "LunchLunch\n> y", false},
      {"", "z\n", false, "> z\n> ", false},
  };
  for (const auto& c : cases) {
    d().setObject(tq::PlistValue(c.quoteHeader), "QuoteHeader");
    d().setBool(c.cursorAtEnd, "QuoteCursorPositionAtEnd");
    auto viewer = viewerOf({kPlain});
    // Created after the defaults of the case are set, so it does not matter whether they are read
    // at creation or when quoting.
    auto composer = Composer::create(viewer.get());
    ASSERT_TRUE(composer->includeMessage(c.selection)) << c.quoteHeader;
    EXPECT_EQ(composer->text(), c.text) << c.quoteHeader;
    // The two possible positions are the very start of the text and its full length.
    EXPECT_EQ(composer->insertionPoint(), c.insertionAtEnd ? composer->text().size() : 0u) << c.quoteHeader;
    EXPECT_EQ(composer->subject(), "Lunch");
  }
  // A field value that holds "$(" is not scanned again.
  auto h = Header::headerWithString("Subject: $(From:)\nFrom: a\n\n");
  // The header has "From: a", so a second scan over the inserted value would show up as "[a]".
  EXPECT_EQ(Composer::replaceFieldsInStringWithHeader("[$(Subject:)]", *h), "[$(From:)]");
  // Another prefix; the selection of the displayed message is quoted when none is given.
  d().setObject(tq::PlistValue("| "), "QuotePrefix");
  // An empty quote header adds no line of its own, so the text expected below is the quoted
  // selection alone.
  d().setObject(tq::PlistValue(""), "QuoteHeader");
  d().setBool(false, "QuoteCursorPositionAtEnd");
  auto viewer = viewerOf({kPlain});
  std::string shown = viewer->messageText().string();
  // The displayed text can hold header lines before the body, so the offset is searched for
  // instead of counted. The length 8 is that of "At noon.".
  size_t at = shown.find("At noon.");
  ASSERT_NE(at, std::string::npos);
  viewer->messageText().setSelectedRange(TextRange{at, 8});
  auto composer = Composer::create(viewer.get());
  // One call does both steps: the reply fills the To field and the quotation fills the text, and
  // both are checked.
  composer->replyIncludingMessage(false);
  EXPECT_EQ(composer->text(), "| At noon.");
  EXPECT_EQ(composer->to(), "Ann <ann@example.org>");
}

TEST_F(ComposerTest, TheHeaderHasTheFieldsInOrderWithAFourDigitYearAndNoBccLine) {
  // This default is the source of the Reply-To line; once it is removed further down, the line has
  // to disappear.
  d().setObject(tq::PlistValue("replies@example.org"), "MailReplyTo");
  auto viewer = viewerOf({kPlain});
  auto composer = Composer::create(viewer.get());
  composer->replyAllMessage();
  composer->setBcc("hidden@example.org");
  composer->addExtraHeaderLine("X-Extra: 1");
  auto h = composer->header();
  std::vector<std::string> keys;
  for (const auto& line : h->lines()) keys.push_back(std::string(Header::keyForString(line)));
  // Comparing whole vectors checks order and absence as well as presence: Bcc was set above, yet
  // no such key may appear, and the extra line comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"From:", "Date:", "To:", "Subject:", "Cc:", "Reply-To:", "Message-ID:",
                                            "In-Reply-To:", "X-Extra:"}));
  // The hidden recipients travel with the header object but outside its lines, so delivery can
  // still address them while the header text does not show them.
  EXPECT_EQ(h->bcc(), "hidden@example.org");
  std::string date = field(*h, "Date");
  // A date such as "Tue, 02 Jan 2024 10:00:00 +0000" fits. A one-digit day, a two-digit year or a
  // zone given by name does not.
  EXPECT_TRUE(
      std::regex_match(date, std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} [+-]\d{4})")))
      << date;
  // Besides having the right shape, the date must be readable by the Header class itself.
  EXPECT_TRUE(h->calendarDate());
  // The identifier stays one per composer: a second build is the same message.
  EXPECT_EQ(field(*composer->header(), "Message-ID"), field(*h, "Message-ID"));
  // Empty fields give no line.
  d().removeObjectForKey("MailReplyTo");
  auto empty = Composer::create(nullptr);
  std::vector<std::string> emptyKeys;
  // Kept in a variable so that the header lives through the loop; a temporary inside the range
  // expression could be destroyed before the first pass.
  auto emptyHeader = empty->header();
  for (const auto& line : emptyHeader->lines()) emptyKeys.push_back(std::string(Header::keyForString(line)));
  // These three remain for an untouched composer: From is taken from the MailFrom default, and the
  // date and the identifier are generated.
  EXPECT_EQ(emptyKeys, (std::vector<std::string>{"From:", "Date:", "Message-ID:"}));
}

TEST_F(ComposerTest, TheMailTypeAndTheReceiptSwitchGoIntoTheMessage) {
  // The table is shared by all composers of the process, so it is saved here and put back in the
  // last line for the tests that need the shipped types.
  const std::vector<MailType> shipped = Composer::mailTypesAndIcons();
  // The last value of an entry says whether the type allows rich text; only ASCII has it off,
  // which the check after the fourth change relies on.
  Composer::setMailTypesAndIcons({{"MIME", "mime", true}, {"NeXTmail", "nextmail", true}, {"ASCII", "ascii", false}});
  d().setObject(tq::PlistValue("NeXTmail"), "OutboundMailType");
  d().setBool(true, "RequestReadReceipt");
  auto composer = Composer::create(nullptr);
  EXPECT_EQ(composer->mailType(), "NeXTmail");
  EXPECT_TRUE(composer->isReadReceiptRequested());
  EXPECT_EQ(composer->readReceiptToolTip(), "Request Read Receipt");
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // Starting from NeXTmail, the second of three entries, the changes go to ASCII, wrap round to
    // MIME and come back to NeXTmail.
    composer->changeMailType();
    seen.push_back(composer->mailType());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ASCII", "MIME", "NeXTmail"}));
  // The fourth change lands on ASCII again, so the message built below must carry that name and no
  // rich text.
  composer->changeMailType();
  EXPECT_FALSE(composer->allowsRichText());
  composer->setReadReceiptRequested(false);
  composer->setTo("x@example.org");
  auto m = composer->message();
  // any_cast to a value throws when the stored type differs, so these lines check the type of each
  // entry along with its value.
  EXPECT_EQ(std::any_cast<std::string>(m->userInfo()[kMessageFormatKey]), "ASCII");
  EXPECT_FALSE(std::any_cast<bool>(m->userInfo()[kReadReceiptKey]));
  EXPECT_FALSE(std::any_cast<bool>(m->userInfo()[kRichTextKey]));
  EXPECT_EQ(composer->readReceiptToolTip(), "No Read Receipt");
  // An unknown default takes the first entry.
  d().setObject(tq::PlistValue("Carrier pigeon"), "OutboundMailType");
  EXPECT_EQ(Composer::create(nullptr)->mailType(), "MIME");
  // With an empty table there is no first entry to fall back on, and creating a composer has to
  // throw.
  Composer::setMailTypesAndIcons({});
  EXPECT_ANY_THROW(Composer::create(nullptr));
  Composer::setMailTypesAndIcons(shipped);
}

// The NeXTmail type packs the text and the attached files as one document
// that the NeXTmail reader unpacks again.
TEST_F(ComposerTest, TheNeXTmailTypePacksTheTextAndTheFilesAsOneDocument) {
  auto composer = Composer::create(nullptr);
  ASSERT_TRUE(composer->setMailType("NeXTmail"));
  composer->setTo("x@example.org");
  composer->setSubject("Plans");
  composer->setText("See the plan.\n");
  std::string path = _home + "/plan.txt";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(path, "the plan\n", 0644));
  std::string why;
  ASSERT_TRUE(composer->attachFile(path, &why)) << why;
  auto m = composer->message();
  // This header line has to be there for a packed document; the body alone is not enough.
  EXPECT_TRUE(m->header()->stringForKey("Next-Attachment:").has_value()) << m->header()->description();
  std::string body = m->body()->stringValue().value_or("");
  // Reading the body back with the NeXTmail decoder proves that packer and reader agree, without
  // fixing the encoded bytes.
  auto document = NeXTmail::documentWithBody(body, {}, nullptr, &why);
  ASSERT_TRUE(document) << why;
  bool foundFile = false;
  // The file is recognised by its contents, not by its name, so the packer is free in how it names
  // the entries.
  for (const auto& [name, child] : document->fileWrappers())
    if (child->isRegularFile() && child->regularFileContents() == "the plan\n") foundFile = true;
  EXPECT_TRUE(foundFile);
}

TEST_F(ComposerTest, ShippedMailTypesNameMIMEAndNeXTmail) {
  auto names = Composer::mailTypes();
  ASSERT_FALSE(names.empty());
  // Only membership is checked, so the shipped table may grow or be reordered without breaking
  // this test.
  EXPECT_NE(std::find(names.begin(), names.end(), "MIME"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "NeXTmail"), names.end());
}

TEST_F(ComposerTest, DeliveringWithoutARecipientAsksForOneAndSendsNothing) {
  auto composer = Composer::create(nullptr);
  composer->setSubject("Nobody");
  // The missing recipient is found before any delivery starts: deliver() returns false, the state
  // stays Idle and exactly one alert is recorded. The presenter records an alert as its title, a
  // colon and the text.
  EXPECT_FALSE(composer->deliver());
  ASSERT_EQ(_presenter->alerts.size(), 1u);
  EXPECT_EQ(_presenter->alerts[0], "Deliver: You must specify a recipient in the \"To:\" field.");
  EXPECT_EQ(composer->deliveryState(), Composer::DeliveryState::Idle);
}

TEST_F(ComposerTest, DeliveryRunsOnAWorkerSendsBccInTheEnvelopeOnlyAndKeepsACopy) {
  test::SmtpPeer::Options options;
  options.user.clear();
  options.stallData = 1.0;  // the server takes its time: deliver() does not wait for it
  MIRABOX_SMTP_OR_SKIP(peer, options);
  useSink(*peer);
  auto viewer = viewerOf({kPlain});
  auto composer = Composer::create(viewer.get());
  composer->replyMessage();
  composer->setBcc("hidden@example.org");
  composer->setText("Yes, at noon.\n");
  bool closed = false;
  composer->setCloseHandler([&] { closed = true; });
  ASSERT_TRUE(composer->deliver());
  // The stalled server keeps the delivery open long enough for this check and for the refused
  // second call.
  EXPECT_TRUE(composer->isDelivering());
  EXPECT_FALSE(composer->deliver());  // one delivery at a time
  // The result comes back through the main run loop.
  auto deadline = tq::RunLoop::Clock::now() + std::chrono::seconds(60);
  // The main loop is run in slices of 50 milliseconds, because blocking this thread would keep the
  // result from arriving. The deadline of 60 seconds stops a lost result from hanging the test.
  while (composer->isDelivering() && tq::RunLoop::Clock::now() < deadline)
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(50));
  // This also catches the timeout, since a delivery still running then is not in the Sent state.
  ASSERT_EQ(composer->deliveryState(), Composer::DeliveryState::Sent) << composer->deliveryError();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(composer->isEdited());
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"ann@example.org", "hidden@example.org"}));
  // The whole transmitted text is searched, so the hidden address may appear neither in the header
  // nor in the body.
  EXPECT_EQ(got[0].message.find("hidden@example.org"), std::string::npos) << got[0].message;
  EXPECT_NE(got[0].message.find("In-Reply-To: <lunch@example.org>"), std::string::npos);
  EXPECT_EQ(countOf("Outgoing"), 1u);
  std::string archived = fileOf("Outgoing");
  // The sender's own copy does keep the Bcc line, unlike the transmitted message; otherwise
  // nothing in it would tell who else was addressed.
  EXPECT_NE(archived.find("Bcc: hidden@example.org"), std::string::npos) << archived;
  EXPECT_EQ(countOf("Drafts"), 0u);
  // The people mailed are offered when addressing the next message.
  EXPECT_EQ(Composer::completionsForFieldText("x@example.org, hid"), (std::vector<std::string>{"hidden@example.org"}));
  // Once the message is sent there is nothing left to recover, so the recovery copy must be gone.
  EXPECT_FALSE(tq::FileManager::fileExists(composer->recoveryPath()));
}

TEST_F(ComposerTest, ARefusedDeliveryKeepsTheComposerItsTextAndADraft) {
  // Declared before the loop, so it is destroyed after the composers and peers of every pass.
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  // The two cases fail at different points: the first at the recipient, with a permanent 550, the
  // second at the message data, with a temporary 451. Both must end in the same Failed state.
  struct Case {
    const char* name;
    std::vector<std::string> refuseRecipients;
    std::string refuseData;
    const char* code;
  } cases[] = {{"recipient refused", {"nobody@example.org=550"}, "", "550"}, {"message deferred", {}, "451", "451"}};
  for (const auto& c : cases) {
    test::SmtpPeer::Options options;
    options.user.clear();
    options.refuseRecipients = c.refuseRecipients;
    options.refuseData = c.refuseData;
    MIRABOX_SMTP_OR_SKIP(peer, options);
    useSink(*peer);
    // The draft of the first pass is still in the mailbox during the second, so the expected count
    // is relative: 1, then 2.
    size_t draftsBefore = countOf("Drafts");
    // The presenter serves both passes, and the check for exactly one alert needs an empty list at
    // the start of each.
    _presenter->alerts.clear();
    auto composer = Composer::create(nullptr);
    composer->setTo("nobody@example.org");
    composer->setBcc("secret@example.org");
    composer->setSubject(c.name);
    composer->setText("Words worth keeping.\n");
    bool closed = false;
    composer->setCloseHandler([&] { closed = true; });
    ASSERT_TRUE(composer->deliver());
    // Waits until the result has been handled, so the state, the alert and the draft can be
    // checked right after it.
    composer->waitForDelivery();
    EXPECT_EQ(composer->deliveryState(), Composer::DeliveryState::Failed) << c.name;
    EXPECT_NE(composer->deliveryError().find(c.code), std::string::npos) << composer->deliveryError();
    EXPECT_FALSE(closed) << c.name;
    EXPECT_TRUE(composer->isEdited()) << c.name;
    EXPECT_EQ(composer->text(), "Words worth keeping.\n");
    ASSERT_EQ(_presenter->alerts.size(), 1u) << c.name;
    // rfind with position 0 tests for a prefix. The rest of the alert depends on the server's
    // answer and is left open.
    EXPECT_EQ(_presenter->alerts[0].rfind("Deliver: Unable to deliver message: ", 0), 0u) << _presenter->alerts[0];
    EXPECT_EQ(countOf("Drafts"), draftsBefore + 1) << c.name;
    // The number counts from 1, so it equals the size of the mailbox after the draft was appended.
    EXPECT_EQ(composer->lastDraftNumber(), draftsBefore + 1);
    std::string drafts = fileOf("Drafts");
    EXPECT_NE(drafts.find("Subject: " + std::string(c.name)), std::string::npos);
    // A draft must keep the Bcc recipients, or resuming it would silently lose them.
    EXPECT_NE(drafts.find("Bcc: secret@example.org"), std::string::npos);
    EXPECT_NE(drafts.find("Words worth keeping."), std::string::npos);
    EXPECT_EQ(countOf("Outgoing"), 0u);
    // Closing it still asks.
    _presenter->answer = -1;
    EXPECT_EQ(composer->windowShouldClose(), Composer::CloseAnswer::Keep);
  }
}

TEST_F(ComposerTest, ClosingAsksOnlyWhenEditedAndSavesDraftsAsAnswered) {
  // The drafts column is a running total: Save writes one message, and the two later cases leave
  // it at 1. An empty subject changes the question to speak of an untitled draft.
  struct Case {
    int answer;  // 1 Save, 0 Don't save, -1 Cancel
    const char* subject;
    Composer::CloseAnswer result;
    size_t drafts;
    const char* question;
  } cases[] = {
      {1, "Plans", Composer::CloseAnswer::Close, 1, "Close: Save draft entitled \"Plans\"? [Save|Don't save]"},
      {0, "", Composer::CloseAnswer::Close, 1, "Close: Save untitled draft? [Save|Don't save]"},
      {-1, "More", Composer::CloseAnswer::Keep, 1, "Close: Save draft entitled \"More\"? [Save|Don't save]"},
  };
  // A composer nobody has typed into closes at once, without a question and without a draft.
  auto fresh = Composer::create(nullptr);
  EXPECT_EQ(fresh->windowShouldClose(), Composer::CloseAnswer::Close);
  EXPECT_TRUE(_presenter->questions.empty());
  for (const auto& c : cases) {
    _presenter->questions.clear();
    _presenter->answer = c.answer;
    auto composer = Composer::create(nullptr);
    composer->setText("draft text");
    composer->setSubject(c.subject);
    EXPECT_EQ(composer->windowShouldClose(), c.result) << c.answer;
    ASSERT_EQ(_presenter->questions.size(), 1u);
    EXPECT_EQ(_presenter->questions[0], c.question);
    EXPECT_EQ(countOf("Drafts"), c.drafts) << c.answer;
    // Only saving clears the edited mark. After "Don't save" the window may close, but the
    // composer still counts as edited.
    EXPECT_EQ(composer->isEdited(), c.answer != 1);
  }
  // A saved draft is marked read and carries the separator line.
  auto drafts = CachedBerkleyMessageRepository::repositoryWithPath(_mailboxes + "/Drafts.mbox/mbox");
  // Index 0 is the draft entitled "Plans", the only one saved by the loop above.
  EXPECT_TRUE(drafts->headerAtIndex(0)->isRead());
  EXPECT_EQ(fileOf("Drafts").rfind("From ", 0), 0u);
}

TEST_F(ComposerTest, ThreeAttachedFilesGoOutInOrderWithTheirTypes) {
  mirabox::test::MainThreadWork mainThreadWork;  // its workers' notifications are performed at the end
  test::SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  useSink(*peer);
  // The contents are a std::string because the PNG data holds null bytes; its length of 10 is
  // given explicitly, since a plain literal would be cut at the first null. The upper-case ending
  // of photo.PNG must still give image/png.
  struct File {
    const char* name;
    std::string contents;
    const char* type;
  } files[] = {{"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
               {"photo.PNG", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
               {"notes.txt", "plain notes\n", "text/plain"}};
  auto composer = Composer::create(nullptr);
  composer->setTo("friend@example.org");
  composer->setSubject("Files");
  composer->setText("Three files.\n");
  for (const auto& f : files) {
    std::string path = _home + "/" + f.name;
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(path, f.contents, 0644));
    std::string why;
    ASSERT_TRUE(composer->attachFile(path, &why)) << why;
  }
  std::string why;
  // A file that cannot be read is refused with a reason and must leave no trace: the listing
  // compared at the end has just the three good files.
  EXPECT_FALSE(composer->attachFile(_home + "/no-such-file", &why));
  EXPECT_FALSE(why.empty());
  ASSERT_TRUE(composer->deliver());
  composer->waitForDelivery();
  ASSERT_EQ(composer->deliveryState(), Composer::DeliveryState::Sent) << composer->deliveryError();
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  std::string eml = _home + "/sent.eml";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(eml, got[0].message, 0600));
  // Python's email package serves as an independent reader. It prints the type, the name and the
  // first 12 hex digits of the SHA-256 digest for each part that has a file name, so the text part
  // is left out.
  auto r = test::runProgram(
      "/usr/bin/python3", {"-c",
                           "import email, email.policy, sys, hashlib\n"
                           "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                           "for p in m.walk():\n"
                           "    if p.get_filename():\n"
                           "        print(p.get_content_type(), p.get_filename(), "
                           "hashlib.sha256(p.get_payload(decode=True)).hexdigest()[:12])\n",
                           eml});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const auto& f : files) {
    // The digest is taken from the file on disk, so a match means the decoded attachment has the
    // same bytes. It is printed without a line end, which is added when the line is put together.
    auto digest = test::runProgram("/usr/bin/python3", {"-c",
                                                        "import hashlib, sys\n"
                                                        "print(hashlib.sha256(open(sys.argv[1], 'rb').read())"
                                                        ".hexdigest()[:12], end='')\n",
                                                        _home + "/" + f.name});
    expected += std::string(f.type) + " " + f.name + " " + digest.out + "\n";
  }
  // One string comparison covers names, types, contents, order and number of the attachments.
  EXPECT_EQ(r.out, expected);
}

TEST_F(ComposerTest, CompletionOffersAliasesUsersAndPeopleMailedBefore) {
  std::string aliases = TQAddressBook::defaultPersonalAliasesPath();
  tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(aliases));
  ASSERT_TRUE(TQAddressBook::writeAliasesToFile({{"friends", {"ann@example.org", "bob@example.org"}}}, aliases));
  TQAddressBook::resetDefaultBook();
  Composer::rememberRecipients({"Frida Kahlo <frida@example.org>", "zed@example.org"});
  // Newer recipients go to the front in the order given, and a repeated one moves up instead of
  // appearing twice. After this call fred and zed lead, and Frida from the first call comes last.
  Composer::rememberRecipients({"fred@example.org", "zed@example.org"});
  EXPECT_EQ(Composer::recentRecipients(),
            (std::vector<std::string>{"fred@example.org", "zed@example.org", "Frida Kahlo <frida@example.org>"}));
  // Only the text after the last comma is completed, in any case of letters, and aliases come
  // before people. "fr" matches the alias, fred's address and Frida's name; "FRI" drops fred;
  // "frida@" matches the address inside the angle brackets. An empty part, as after "friends, ",
  // offers nothing.
  struct Case {
    const char* text;
    std::vector<std::string> candidates;
  } cases[] = {
      {"fr", {"friends", "fred@example.org", "Frida Kahlo <frida@example.org>"}},
      {"a@b, FRI", {"friends", "Frida Kahlo <frida@example.org>"}},
      {"frida@", {"Frida Kahlo <frida@example.org>"}},
      {"friends, ", {}},
      {"", {}},
      {"qqqq", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Composer::completionsForFieldText(c.text), c.candidates) << c.text;
}

TEST_F(ComposerTest, AddressesFromTheAddressBookAreAddedToToAndCc) {
  auto composer = Composer::create(nullptr);
  composer->addToTo("a@example.org");
  // The second address is joined with a comma and a blank; the first one, added to an empty field,
  // gets no separator.
  composer->addToTo("b@example.org");
  composer->addToCc("c@example.org");
  EXPECT_EQ(composer->to(), "a@example.org, b@example.org");
  EXPECT_EQ(composer->cc(), "c@example.org");
  EXPECT_TRUE(composer->isEdited());
  EXPECT_EQ(composer->windowTitle(), "Compose");
  composer->setSubject("Hello");
  EXPECT_EQ(composer->windowTitle(), "Compose - Hello");
}

TEST_F(ComposerTest, AMessageGivenFromOutsideFillsTheFields) {
  auto header = Header::header();
  header->setSubject(std::string("Only a subject"));
  auto composer =
      Composer::createWithMessage(nullptr, *Message::messageWithHeaderBody(header, SimpleBody::bodyWithString("")));
  EXPECT_EQ(composer->subject(), "Only a subject");
  EXPECT_EQ(composer->to(), "");
  // Fields filled from a given message do not count as edits, so closing such a composer untouched
  // asks nothing.
  EXPECT_FALSE(composer->isEdited());
  // Here the message is parsed from text. Its Bcc line must reach the Bcc field, and the text
  // starts after the blank line that ends the header.
  auto full = Composer::createWithMessage(
      nullptr, *Message::messageWithString("To: a@x\nCc: b@x\nBcc: c@x\nSubject: s\n\nbody text\n"));
  EXPECT_EQ(full->to(), "a@x");
  EXPECT_EQ(full->cc(), "b@x");
  EXPECT_EQ(full->bcc(), "c@x");
  EXPECT_EQ(full->text(), "body text\n");
}

TEST_F(ComposerTest, TheRecoveryCopyIsWrittenAtMostEveryIntervalAndRemovedOnceSaved) {
  // The interval applies to all composers, so it is made far longer than the test runs and set to
  // 30 again at the end.
  Composer::setRecoveryInterval(3600);
  auto composer = Composer::create(nullptr);
  composer->setText("first");  // the first edit writes at once
  std::string first;
  ASSERT_TRUE(tq::FileManager::readOwnFile(composer->recoveryPath(), first));
  EXPECT_NE(first.find("first"), std::string::npos);
  composer->setText("second");  // within the interval: not yet
  std::string still;
  tq::FileManager::readOwnFile(composer->recoveryPath(), still);
  // The copy must be byte for byte the one from the first edit; a write for "second" would have
  // changed it.
  EXPECT_EQ(still, first);
  struct stat st;
  ASSERT_EQ(stat(composer->recoveryPath().c_str(), &st), 0);
  // The copy holds unsent mail and lies in the temporary directory, so only its owner may read or
  // write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(tq::deletingLastPathComponent(composer->recoveryPath()), tq::ProcessInfo::temporaryDirectory());
  // Our own copies are not offered while we run.
  EXPECT_TRUE(Composer::recoverableCopies().empty());
  // Saving puts the text into a mailbox, which makes the recovery copy needless; it has to be
  // removed along with the save.
  ASSERT_TRUE(composer->saveMessage());
  EXPECT_FALSE(tq::FileManager::fileExists(composer->recoveryPath()));
  Composer::setRecoveryInterval(30);
}

TEST_F(ComposerTest, WhatWasTypedBeforeAKillIsOfferedAgain) {
  std::string attachment = _home + "/plan.txt";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(attachment, "the plan\n", 0600));
  // The child writes one byte once its copy is on disk, and the parent's read blocks until then.
  // Without this the kill could come before there is anything to recover.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program that will be killed: it types, keeps its copy and waits.
    auto composer = Composer::create(nullptr);
    composer->setTo("ann@example.org");
    composer->setBcc("b@example.org");
    composer->setSubject("Unfinished");
    composer->attachFile(attachment);
    composer->setText("Half a thought\nand more");
    // Written explicitly because edits within the recovery interval do not renew the copy;
    // otherwise it could hold only the first field.
    composer->writeRecoveryCopy();
    (void)!write(ready[1], "x", 1);
    // pause() returns only after a signal handler has run, so the loop keeps the child waiting
    // until it is killed.
    for (int i = 0; i < 600; ++i) pause();
    // Should the loop ever end, _exit keeps the child from going on with the remaining tests as a
    // second copy of the program.
    _exit(0);
  }
  // With the parent's own writing end closed, a child that dies early makes the read return 0 and
  // the test fail, instead of blocking forever.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // SIGKILL cannot be caught, so no destructor or other clean-up in the child gets a chance to
  // remove the copy.
  kill(child, SIGKILL);
  int status = 0;
  // Reaping the child frees its process ID. Until then it would remain as a zombie that still
  // looks like an existing process.
  waitpid(child, &status, 0);
  auto copies = Composer::recoverableCopies();
  ASSERT_EQ(copies.size(), 1u);
  std::string why;
  auto recovered = Composer::createWithRecoveryCopy(copies[0], &why);
  ASSERT_TRUE(recovered) << why;
  EXPECT_EQ(recovered->to(), "ann@example.org");
  EXPECT_EQ(recovered->bcc(), "b@example.org");
  EXPECT_EQ(recovered->subject(), "Unfinished");
  EXPECT_EQ(recovered->text(), "Half a thought\nand more");
  ASSERT_EQ(recovered->attachments().size(), 1u);
  EXPECT_EQ(Composer::nameOfAttachment(*recovered->attachments()[0]), "plan.txt");
  // The recovered text is not saved in any mailbox yet, so the composer must count as edited and
  // ask before closing.
  EXPECT_TRUE(recovered->isEdited());
  // The old copy has become the new composer's own.
  EXPECT_FALSE(tq::FileManager::fileExists(copies[0]));
  EXPECT_TRUE(tq::FileManager::fileExists(recovered->recoveryPath()));
  EXPECT_TRUE(Composer::recoverableCopies().empty());
  // A copy that cannot be read is refused with a reason.
  std::string junk = tq::ProcessInfo::temporaryDirectory() + "/Composer.999999.1.recovery";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(junk, "{ not a list", 0600));
  EXPECT_FALSE(Composer::createWithRecoveryCopy(junk, &why));
  EXPECT_FALSE(why.empty());
  // Removes the unreadable file, since a refused copy gives no composer that could take it over.
  Composer::discardRecoveryCopy(junk);
}

}  // namespace
