// Local mailboxes from the command line: the standard three from the first
// run, "mailboxes --create" and "--delete", and "move" and "copy" through
// the repository transfer, checked against the mbox files with Python's
// mailbox module.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace {

// The last message has no empty line after it, unlike the first two, so the commands also meet a
// mailbox that ends right after the body.
const char* kMailbox =
    "From a@x Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: one\n\nbody one\n\n"
    "From b@x Thu Dec 31 04:25:21 2026\nFrom: b@example.org\nSubject: two\n\nbody two\n\n"
    "From c@x Thu Dec 31 04:26:21 2026\nFrom: c@example.org\nSubject: three\n\nbody three\n";

mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC"});
}

// The subjects of a mailbox file as Python's mailbox module reads them.
std::string subjects(const std::string& file) {
  // With create=False a missing file raises an error in Python and is not quietly created, so the
  // status check in this function fails.
  const char* script =
      "import mailbox, sys\n"
      "for m in mailbox.mbox(sys.argv[1], create=False):\n"
      "    print(m['subject'])\n";
  auto r = mirabox::test::runProgram("/usr/bin/python3", {"-c", script, file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

// The rows run in order on one home, and later ones build on earlier ones: the second creation
// fails because the first succeeded.
TEST(MailboxTransfer, CreateMoveCopyAndDeleteLocalMailboxes) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  EXPECT_EQ(cli(home, {"mailboxes"}).out, "Active\nDrafts\nOutgoing\n");  // the first run
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", kMailbox, 0600));
  std::string active = home + "/Mailboxes/Active.mbox/mbox", archive = home + "/Mailboxes/Old/Archive.mbox/mbox";
  // Status 2 goes with arguments that are malformed in themselves, status 1 with well-formed
  // requests that can't be carried out. Moving leaves the numbers alone: after 1 and 3 have gone
  // to the archive, message 2 is still 2 and Active still holds 3. The archive's 3 messages are
  // the 2 moved and the 1 copied.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {{"mailboxes", "--create", "Old/Archive"}, 0, "", ""},
      {{"mailboxes", "--create", "Old/Archive"}, 1, "", "there is a mailbox Old/Archive already"},
      {{"mailboxes", "--create", "../outside"}, 2, "", "not a mailbox name: ../outside"},
      {{"move", "1", "3", "Old/Archive"}, 0, "2 messages moved to Old/Archive\n", ""},
      {{"copy", "Active", "2", "Old/Archive"}, 0, "1 message copied to Old/Archive\n", ""},
      {{"move", "2", "Nowhere"}, 1, "", "no mailbox Nowhere in "},
      {{"move", "7", "Old/Archive"}, 1, "", "there is no message 7 (the mailbox holds 3)"},
      {{"move", "2", "Active"}, 1, "", "the messages are in Active already"},
      {{"copy", "Old/Archive"}, 2, "", "expected [MAILBOX] N... DEST"},
      {{"mailboxes", "--delete", "Old/Archive"}, 1, "", "Old/Archive holds 3 messages: move or delete them"},
      {{"mailboxes", "--delete", "Outgoing"}, 1, "", "Outgoing is one of the standard mailboxes"},
      {{"mailboxes", "--delete", "Missing"}, 1, "", "no mailbox Missing"},
  };
  for (const auto& c : cases) {
    auto r = cli(home, c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
    // Only a part of the error text is compared, so a row can leave out what varies, such as the
    // path of the home.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Moved messages are marked deleted where they were, until compacted;
  // copies leave them as they are.
  std::vector<std::string> flags;
  for (const auto& line : tq::split(cli(home, {"list", "--all", "--tsv"}).out, '\n'))
    if (!line.empty()) flags.push_back(tq::split(line, '\t')[1]);
  EXPECT_EQ(flags, (std::vector<std::string>{"ND", "N", "ND"}));
  // Arrivals are appended, so the order is that of the commands: the move of 1 and 3, then the
  // copy of 2.
  EXPECT_EQ(subjects(archive), "one\nthree\ntwo\n");
  ASSERT_EQ(cli(home, {"compact"}).status, 0);
  EXPECT_EQ(subjects(active), "two\n");
  // Emptied, a mailbox can go.
  ASSERT_EQ(cli(home, {"delete", "Old/Archive", "all"}).status, 0);
  // Deleting only marks the messages, and a mailbox that still holds any is refused, so it has to
  // be compacted before it can be removed.
  ASSERT_EQ(cli(home, {"compact", "Old/Archive"}).status, 0);
  auto r = cli(home, {"mailboxes", "--delete", "Old/Archive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Old/Archive.mbox"));
  // The folder Old stays in the tree after its only mailbox has gone.
  EXPECT_EQ(cli(home, {"mailboxes"}).out, "Active\nDrafts\nOld/\nOutgoing\n");
}
