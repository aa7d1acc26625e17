// list, show, delete, undelete, compact and mailboxes on a mailbox made here.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace {
const char* kMailbox =
    "From a@x Thu Dec 31 04:24:21 2026\n"
    "From: Alice <a@example.org>\n"
    "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
    "Date: Thu, 31 Dec 2026 04:24:21 +0000\n"
    "\n"
    "hello\n"
    "\n"
    "From b@x Wed Dec 30 04:24:21 2026\n"
    "From: bob@example.org\n"
    "Subject: earlier\n"
    "Date: Wed, 30 Dec 2026 04:24:21 +0000\n"
    "Status: RO\n"
    "\n"
    "body two\n";

std::string freshHomeWithMailbox() {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Projects/Invoices.mbox");
  tq::FileManager::writeFileAtomically(home + "/Mailboxes/Active.mbox/mbox", kMailbox, 0600);
  return home;
}

mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home, "TZ=UTC"});
}

// The first column of each line of a listing.
std::vector<std::string> numbersOf(const std::string& listing) {
  std::vector<std::string> out;
  for (const auto& line : tq::split(listing, '\n'))
    if (!line.empty()) out.push_back(tq::split(line, '\t')[0]);
  return out;
}
}  // namespace

TEST(MailboxCommands, ListSortsShowsFlagsAndShowMarksRead) {
  std::string home = freshHomeWithMailbox();
  auto r = cli(home, {"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1\tN\t" + std::string("2026-12-31 04:24") + "\tAlice\tGr\xc3\xbc\xc3\x9f" "e\t145\n"
            "2\t-\t2026-12-30 04:24\tbob@example.org\tearlier\t132\n");
  EXPECT_EQ(numbersOf(cli(home, {"-MessageSortingMethod", "Date", "list"}).out), (std::vector<std::string>{"2", "1"}));
  EXPECT_EQ(numbersOf(cli(home, {"-MessageSortingMethod", "Subject", "list"}).out), (std::vector<std::string>{"2", "1"}));

  r = cli(home, {"show", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "From: Alice <a@example.org>\nDate: Thu, 31 Dec 2026 04:24:21 +0000\nSubject: Gr\xc3\xbc\xc3\x9f" "e\n\nhello\n");
  EXPECT_EQ(tq::split(cli(home, {"list"}).out, '\t')[1], "-");  // read now
  r = cli(home, {"show", "--raw", "Active", "2"});
  EXPECT_EQ(r.out.rfind("From b@x Wed Dec 30", 0), 0u) << r.out;
}

TEST(MailboxCommands, DeleteUndeleteCompactAndTheTree) {
  std::string home = freshHomeWithMailbox();
  ASSERT_EQ(cli(home, {"delete", "2"}).status, 0);
  EXPECT_EQ(numbersOf(cli(home, {"list"}).out), (std::vector<std::string>{"1"}));
  EXPECT_EQ(numbersOf(cli(home, {"list", "--all"}).out), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(tq::split(tq::split(cli(home, {"list", "--all"}).out, '\n')[1], '\t')[1], "D");
  ASSERT_EQ(cli(home, {"undelete", "Active", "2"}).status, 0);
  EXPECT_EQ(numbersOf(cli(home, {"list"}).out), (std::vector<std::string>{"1", "2"}));
  ASSERT_EQ(cli(home, {"delete", "1"}).status, 0);
  auto r = cli(home, {"compact"});
  EXPECT_EQ(r.out, "1 messages removed, 1 kept\n");
  EXPECT_EQ(cli(home, {"list"}).out.find("earlier") != std::string::npos, true);
  EXPECT_EQ(tq::FileManager::attributes(home + "/Mailboxes/Active.mbox/mbox")->mode, 0600u);

  EXPECT_EQ(cli(home, {"mailboxes"}).out, "Active\nProjects/\nProjects/Invoices\n");
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* error;
  } bad[] = {
      {{"show", "9"}, 1, "there is no message 9"},
      {{"list", "../../etc"}, 1, "not a mailbox name"},
      {{"list", "Nowhere"}, 1, "no mailbox Nowhere"},
      {{"delete", "x1"}, 1, "no mailbox x1"},
      {{"delete"}, 2, "expected message numbers"},
  };
  for (const auto& b : bad) {
    r = cli(home, b.args);
    EXPECT_EQ(r.status, b.status) << b.error;
    EXPECT_NE(r.err.find(b.error), std::string::npos) << r.err;
  }
}
