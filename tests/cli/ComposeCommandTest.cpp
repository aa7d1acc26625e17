// "mirabox-cli compose", "reply" and "forward" with a scripted $VISUAL
// against the SMTP sink, and "send --bcc --attach", in throw-away homes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/SmtpPeer.h"
#include "support/TestHome.h"

using mirabox::test::SmtpPeer;

namespace {

// The value is a command with an argument, so the program has to split $VISUAL into words and
// cannot run it as a single path.
const char* kEditor = "/usr/bin/python3 " MIRABOX_SOURCE_DIR "/tests/cli/scripted_editor.py";

const char* kLunch =
    "From ann@example.org Tue Jan  2 10:00:00 2024\n"
    "From: Ann <ann@example.org>\nTo: me@example.org, bob@example.org\nCc: carl@example.org\n"
    "Subject: Lunch\nDate: Tue, 2 Jan 2024 10:00:00 +0000\nMessage-ID: <lunch@example.org>\n\n"
    "Shall we?\nAt noon.\n\n";

struct EditorRun {
  mirabox::test::RunResult result;
  std::string given;  // what the editor was given
};

class ComposeCommandTest : public ::testing::Test {
 protected:
  // Every test starts with a new home in which the lunch message is number 1 of Active.
  void SetUp() override {
    _home = mirabox::test::TestHome::installFreshHome();
    std::string active = _home + "/Mailboxes/Active.mbox";
    tq::FileManager::createDirectoryWithPath(active);
    tq::FileManager::writeFileAtomically(active + "/mbox", kLunch, 0600);
  }

  // Runs the program with the scripted editor. The script is Python that changes the variable
  // text, the content of the file being edited; an empty script leaves it as it was. The status is
  // the exit status the editor is to end with, not the one expected of the program. Without a peer
  // the port is 1 and no certificate file is named.
  EditorRun run(const SmtpPeer* peer, std::vector<std::string> args, const std::string& script, int status = 0) {
    std::vector<std::string> all = {"-MailHost",       "localhost",
                                    "-SMTPPort",       peer ? std::to_string(peer->plainPort()) : "1",
                                    "-SMTPCAFile",     peer ? peer->certificateFile() : "",
                                    "-TimeoutRetries", "300",
                                    "-MailFrom",       "Me <me@example.org>"};
    // The settings have to stand before the command, so the caller's words are added after them.
    all.insert(all.end(), args.begin(), args.end());
    std::string snapshot = _home + "/given.txt";
    // A snapshot from an earlier run of the same test would otherwise be taken for what this run's
    // editor was given.
    tq::FileManager::removeFile(snapshot);
    EditorRun r;
    // EDITOR names a command that fails, so a run that preferred it to VISUAL would not succeed.
    r.result = mirabox::test::runProgram(
        MIRABOX_CLI, all,
        {"HOME=" + _home, std::string("VISUAL=") + kEditor, "EDITOR=false", "SNAPSHOT=" + snapshot,
         "EDIT_SCRIPT=" + script, "EDIT_STATUS=" + std::to_string(status)});
    tq::FileManager::readFile(snapshot, r.given);
    return r;
  }
  // Looks for the mbox file and not its folder, so a mailbox whose mbox has been removed counts as
  // absent. The cleanup between cases relies on this.
  bool exists(const std::string& mailbox) {
    return tq::FileManager::fileExists(_home + "/Mailboxes/" + mailbox + ".mbox/mbox");
  }
  std::string mailbox(const std::string& name) {
    std::string text;
    tq::FileManager::readFile(_home + "/Mailboxes/" + name + ".mbox/mbox", text);
    return text;
  }
  std::string _home;
};

TEST_F(ComposeCommandTest, TheEditorGetsThePreparedMessageAndAChangedFileIsSent) {
  SmtpPeer::Options options;
  // run() passes no login settings, so the peer is set up without a user.
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  // The file must exist before the loop, because the script of the first case names it in an
  // "Attach:" line.
  std::string attached = _home + "/agenda.pdf";
  tq::FileManager::writeFileAtomically(attached, "%PDF-1.4 agenda\n", 0600);
  // In the first case the script fills the empty "To: " line and puts an "Attach:" line at the end
  // of the headers. The editor's file must show the Bcc, while the server must get the PDF as a
  // part of the message.
  struct Case {
    std::vector<std::string> args;
    std::string script;
    std::vector<std::string> given;  // parts of the file the editor got
    std::vector<std::string> sent;   // parts of what the server received
    // Compared in order with the envelope. For "reply --all" that is the sender, then the original
    // Cc, then the original To: ann, carl, me, bob.
    std::vector<std::string> recipients;
  } cases[] = {
      {{"compose", "--subject", "Plans", "--bcc", "boss@example.org"},
       "text = text.replace('To: \\n', 'To: friend@example.org\\n').replace('\\n\\n', '\\nAttach: " + attached +
           "\\n\\n', 1) + 'See the agenda.\\n'",
       {"To: \nCc: \nBcc: boss@example.org\nSubject: Plans\n\n"},
       {"To: friend@example.org", "Subject: Plans", "See the agenda.", "application/pdf", "agenda.pdf"},
       {"friend@example.org", "boss@example.org"}},
      {{"reply", "--all", "1"},
       "text = text.replace('\\n\\n', '\\n\\nFine by me.\\n', 1)",
       {"To: Ann <ann@example.org>\nCc: carl@example.org, me@example.org, bob@example.org\n", "Subject: Re: Lunch\n",
        "You wrote:\n> Shall we?\n> At noon.\n"},
       {"In-Reply-To: <lunch@example.org>", "Fine by me.\n", "> At noon."},
       {"ann@example.org", "carl@example.org", "me@example.org", "bob@example.org"}},
      {{"reply", "Active", "1"},
       "text = text.replace('\\n\\n', '\\n\\nNo.\\n', 1)",
       {"To: Ann <ann@example.org>\nCc: \n"},
       {"Subject: Re: Lunch", "No.\n"},
       {"ann@example.org"}},
      {{"forward", "1"},
       "text = text.replace('To: \\n', 'To: dan@example.org\\n')",
       {"Subject: Lunch\n\n\n\nBegin forwarded message:\n\n", "At noon."},
       {"To: dan@example.org", "Begin forwarded message:", "At noon."},
       {"dan@example.org"}},
  };
  // One peer serves all the cases and keeps what it received, so each case must add exactly one
  // message. The size is asserted before the last one is read.
  size_t sentBefore = 0;
  for (const auto& c : cases) {
    auto r = run(peer.get(), c.args, c.script);
    std::string name = tq::join(c.args, " ");
    ASSERT_EQ(r.result.status, 0) << name << ": " << r.result.err;
    EXPECT_EQ(r.result.out, "sent\n");
    for (const auto& part : c.given) EXPECT_NE(r.given.find(part), std::string::npos) << name << ": " << r.given;
    auto got = peer->received();
    ASSERT_EQ(got.size(), sentBefore + 1) << name;
    const auto& m = got.back();
    std::string text = m.message;
    // Lines travel over SMTP with CR LF, while the expected parts are written with plain line
    // feeds, such as "Fine by me.\n".
    tq::replaceAll(text, "\r\n", "\n");
    for (const auto& part : c.sent) EXPECT_NE(text.find(part), std::string::npos) << name << ": " << text;
    EXPECT_EQ(m.rcptTos, c.recipients) << name;
    EXPECT_EQ(m.message.find("Bcc"), std::string::npos) << name;
    ++sentBefore;
  }
  EXPECT_FALSE(exists("Drafts"));
  // The temporary file is gone.
  auto left = tq::FileManager::directoryContents(_home + "/run/Mirabox");
  // The folder need not exist at all; if it does, no compose file may remain in it.
  if (left) {
    for (const auto& n : *left) EXPECT_EQ(n.find("compose-"), std::string::npos) << n;
  }
}

TEST_F(ComposeCommandTest, AnUnchangedFileOrAFailingEditorSendsNothing) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  struct Case {
    std::vector<std::string> args;
    std::string script;
    // The exit status of the editor. The program itself must end with 1 in every case.
    int status;
    const char* error;
    // Whether the text must be kept in Drafts. An untouched file holds nothing of the user's and
    // leaves no draft, even for a reply that already has its recipient; an edited one is kept
    // whatever went wrong.
    bool drafted;
  } cases[] = {
      {{"compose", "--to", "a@example.org"}, "", 0, "the message was not changed; it was not sent", false},
      {{"reply", "1"}, "", 0, "the message was not changed; it was not sent", false},
      {{"compose", "--to", "a@example.org"},
       "text += 'half written'",
       3,
       "the editor exited with status 3; the message was not sent; it is in Drafts as message 1",
       true},
      {{"compose"}, "text += 'nobody to send to'", 0, "You must specify a recipient", true},
      {{"compose", "--to", "bob"}, "text += 'to a bare name'", 0, "not an address and not one of your aliases: bob",
       true},
      {{"compose", "--to", "a@example.org"},
       "text = text.replace('\\n\\n', '\\nAttach: /no/such/file\\n\\n', 1)",
       0,
       "no/such/file",
       true},
  };
  for (const auto& c : cases) {
    std::string name = tq::join(c.args, " ") + " / " + c.script;
    auto r = run(peer.get(), c.args, c.script, c.status);
    EXPECT_EQ(r.result.status, 1) << name;
    EXPECT_NE(r.result.err.find(c.error), std::string::npos) << name << ": " << r.result.err;
    EXPECT_EQ(exists("Drafts"), c.drafted) << name;
    // The mbox and its table of contents go together, so the next case starts without a draft. A
    // draft left behind would make exists() true and hide that a later case had stored none.
    tq::FileManager::removeFile(_home + "/Mailboxes/Drafts.mbox/mbox");
    tq::FileManager::removeFile(_home + "/Mailboxes/Drafts.mbox/TableOfContents");
  }
  EXPECT_TRUE(peer->received().empty());
  // Bad numbers and options are usage errors or plain failures.
  EXPECT_EQ(run(peer.get(), {"reply", "9"}, "").result.status, 1);
  // An unknown option or a missing number gives 2. A message or mailbox that does not exist gives
  // 1, since the command itself was well formed.
  EXPECT_EQ(run(peer.get(), {"reply", "--bogus", "1"}, "").result.status, 2);
  EXPECT_EQ(run(peer.get(), {"forward"}, "").result.status, 2);
  EXPECT_EQ(run(peer.get(), {"forward", "Nowhere", "1"}, "").result.status, 1);
}

TEST_F(ComposeCommandTest, AMessageTheServerRefusesIsLeftInDrafts) {
  SmtpPeer::Options options;
  options.user.clear();
  // The peer answers the message data with this code, which must reach the user behind the host's
  // name.
  options.refuseData = "451";
  MIRABOX_SMTP_OR_SKIP(peer, options);
  auto r = run(peer.get(), {"compose", "--to", "a@example.org", "--subject", "Kept"}, "text += 'Precious words.\\n'");
  EXPECT_EQ(r.result.status, 1);
  EXPECT_NE(r.result.err.find("the message was not sent: localhost: 451"), std::string::npos) << r.result.err;
  EXPECT_NE(r.result.err.find("it is in Drafts as message 1"), std::string::npos) << r.result.err;
  // The draft must hold what was typed in the editor and not only the prepared headers: "Precious
  // words." comes from the script.
  std::string drafts = mailbox("Drafts");
  EXPECT_NE(drafts.find("Subject: Kept"), std::string::npos);
  EXPECT_NE(drafts.find("Precious words."), std::string::npos);
  // The refused message must be in one place only, so it is not kept in Outgoing as well.
  EXPECT_FALSE(exists("Outgoing"));
}

TEST_F(ComposeCommandTest, SendTakesBlindCopiesAndAttachedFiles) {
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string a = _home + "/a.png", b = _home + "/b.txt", body = _home + "/body.txt";
  tq::FileManager::writeFileAtomically(a, std::string("\x89PNG\r\n\x1a\n", 8), 0600);
  tq::FileManager::writeFileAtomically(b, "notes\n", 0600);
  tq::FileManager::writeFileAtomically(body, "Two files.\n", 0600);
  // These words do not go through run(), which offers no way to redirect standard input.
  std::vector<std::string> args = {"-MailHost",
                                   "localhost",
                                   "-SMTPPort",
                                   std::to_string(peer->plainPort()),
                                   "-SMTPCAFile",
                                   peer->certificateFile(),
                                   "-TimeoutRetries",
                                   "300",
                                   "-MailFrom",
                                   "Me <me@example.org>",
                                   "send",
                                   "--to",
                                   "x@example.org",
                                   "--bcc",
                                   "y@example.org",
                                   "--attach",
                                   a,
                                   "--attach",
                                   b,
                                   "--subject",
                                   "Files"};
  // Standard input is the body: run through the shell's redirection.
  std::string command;
  for (const auto& w : args) command += "'" + w + "' ";
  // The first argument after the script becomes the shell's $0, which hands over the program's
  // path without building it into the command text.
  auto r = mirabox::test::runProgram(
      "/bin/sh", {"-c", std::string("\"$0\" ") + command + "< '" + body + "'", MIRABOX_CLI}, {"HOME=" + _home});
  ASSERT_EQ(r.status, 0) << r.err;
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcptTos, (std::vector<std::string>{"x@example.org", "y@example.org"}));
  const std::string& m = got[0].message;
  // The address itself must be missing from the whole message, not just the Bcc header.
  EXPECT_EQ(m.find("y@example.org"), std::string::npos) << m;
  size_t png = m.find("image/png; name=\"a.png\""), txt = m.find("text/plain; name=\"b.txt\"");
  EXPECT_NE(png, std::string::npos) << m;
  EXPECT_NE(txt, std::string::npos) << m;
  // The parts must follow the order of the --attach options.
  EXPECT_LT(png, txt);
  // --attach with a message that has its own structure is refused.
  std::string own = _home + "/own.eml";
  // The file's own Content-Type line is what gives it a structure. The refusal is a usage error,
  // status 2, so the call needs no port of the peer.
  tq::FileManager::writeFileAtomically(own, "To: x@example.org\nContent-Type: text/html\n\n<p>hi</p>\n", 0600);
  auto refused =
      mirabox::test::runProgram(MIRABOX_CLI, {"-MailHost", "localhost", "send", own, "--attach", a}, {"HOME=" + _home});
  EXPECT_EQ(refused.status, 2) << refused.err;
}

}  // namespace
