// "search" over two mailboxes (Active and Projects/Invoices): each part of
// a message, the case switch, regular expressions, one mailbox or all of
// them, the tab-separated lines with the mailbox first when piped, the
// mailbox headings on a terminal, and the usage errors.
#include <gtest/gtest.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;

namespace {

std::string message(const std::string& from, const std::string& subject, const std::string& body,
                    const std::string& extra = "") {
  return "From x@y Thu Jan  2 10:00:00 2020\nFrom: " + from + "\nSubject: " + subject +
         "\nDate: Thu, 02 Jan 2020 10:00:00 +0000\n" + extra + "\n" + body + "\n\n";
}

std::string freshHome() {
  std::string home = mirabox::test::TestHome::installFreshHome();
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Projects/Invoices.mbox");
  // The order here fixes the numbers that the tests expect: Alice is Active 1, carol 2 and dave 3.
  // Alice has "Invoice" in the subject but "invoice" in the body, which lets the case switch tell
  // the two apart. Carol's subject is Grüße as an encoded word, so it is found only if the search
  // decodes it. X-Status: D marks dave's message as deleted.
  tq::FileManager::writeFileAtomically(
      home + "/Mailboxes/Active.mbox/mbox",
      message("Alice <alice@example.org>", "Invoice 42", "Please pay the invoice.", "To: bob@example.org\n") +
          message("carol@example.org", "=?utf-8?q?Gr=C3=BC=C3=9Fe?=", "hello world") +
          message("dave@example.org", "gone", "an invoice, deleted", "X-Status: D\n"),
      0600);
  // The word is in the body here and not in the subject, and alice is in Cc and not in From. A
  // search that looked at the wrong part would therefore give a different answer.
  tq::FileManager::writeFileAtomically(
      home + "/Mailboxes/Projects/Invoices.mbox/mbox",
      message("Erin <erin@example.org>", "Lunch", "see the Invoice attached", "Cc: alice@example.org\n"), 0600);
  return home;
}

// Puts "search" first, so a setting, which goes before the command, cannot be passed through here.
// TZ=UTC keeps the printed dates independent of the machine: 10:00 +0000 is listed as 10:00.
mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"search"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home, "TZ=UTC"});
}

// "MAILBOX N" of each tab-separated line.
std::string found(const std::string& out) {
  std::string s;
  // Two rows become "Active 1, Projects/Invoices 1". Empty lines add nothing, so empty output
  // gives "", which is how the cases write "nothing found". A line without a tab shows as "?" in
  // the comparison instead of reading past the fields.
  for (const auto& line : tq::split(out, '\n')) {
    if (line.empty()) continue;
    auto fields = tq::split(line, '\t');
    if (!s.empty()) s += ", ";
    s += fields[0] + " " + (fields.size() > 1 ? fields[1] : "?");
  }
  return s;
}

}  // namespace

TEST(SearchCommand, FindsByEachPartInOneMailboxOrAll) {
  std::string home = freshHome();
  struct Case {
    std::vector<std::string> args;
    std::string found;
  };
  // Some rows depend on the details of the mailboxes. "--in to" finds alice through the Cc field.
  // "invoice" in the subjects of Projects/Invoices finds nothing, as the mailbox name does not
  // count and the subject is "Lunch". The anchors in "^Inv.*[0-9]$" apply to the subject itself,
  // "Invoice 42". The deleted message 3 turns up with --all and is passed over without it.
  const std::vector<Case> cases = {
      {{"invoice"}, "Active 1"},
      {{"--all-mailboxes", "invoice"}, "Active 1, Projects/Invoices 1"},
      {{"--all-mailboxes", "--case", "Invoice"}, "Active 1, Projects/Invoices 1"},
      {{"--all-mailboxes", "--case", "--in", "body", "Invoice"}, "Projects/Invoices 1"},
      {{"-CaseSensitiveFind", "NO", "--all-mailboxes", "--in", "body", "Invoice"}, "Projects/Invoices 1"},
      {{"--all-mailboxes", "--in", "from", "alice"}, "Active 1"},
      {{"--all-mailboxes", "--in", "to", "alice"}, "Projects/Invoices 1"},
      {{"--in", "subject", "Grüße"}, "Active 2"},
      {{"--in", "subject", "invoice", "Projects/Invoices"}, ""},
      {{"--all-mailboxes", "--regex", "^Inv.*[0-9]$", "--in", "subject"}, "Active 1"},
      {{"--in", "body", "--regex", "pay.*invoice"}, "Active 1"},
      {{"--all", "--in", "body", "deleted"}, "Active 3"},
      {{"--in", "body", "deleted"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Settings go before the command.
    std::vector<std::string> all;
    // The setting and its value move ahead of "search" and are erased from args, so that they are
    // not passed a second time after the command.
    if (args[0] == "-CaseSensitiveFind") {
      all = {args[0], args[1], "search"};
      args.erase(args.begin(), args.begin() + 2);
    } else {
      all = {"search"};
    }
    all.insert(all.end(), args.begin(), args.end());
    auto r = mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home, "TZ=UTC"});
    std::string label = tq::join(c.args, " ");
    EXPECT_EQ(found(r.out), c.found) << label << "\n" << r.err;
    // Finding nothing is status 1 and not an error in the arguments, which is status 2 in the last
    // test.
    EXPECT_EQ(r.status, c.found.empty() ? 1 : 0) << label << "\n" << r.err;
  }
  // The whole line, as "list" prints it, after the mailbox.
  auto r = cli(home, {"--all-mailboxes", "--in", "from", "erin"});
  // The last field is copied from the output itself, so it is not checked; the fields before it
  // are. A second row would still fail the comparison, since back() holds just what follows the
  // final tab.
  EXPECT_EQ(r.out, "Projects/Invoices\t1\tN\t2020-01-02 10:00\tErin\tLunch\t" + tq::split(r.out, '\t').back());
  EXPECT_EQ(r.err, "");
}

TEST(SearchCommand, NamesEachMailboxAboveItsRowsOnATerminal) {
  std::string home = freshHome();
  auto t = ChildProcess(MIRABOX_CLI, {"search", "--all-mailboxes", "invoice"})
               .environment({"HOME=" + home, "TZ=UTC", "COLUMNS=80"})
               .stdoutOnTerminal()
               .run();
  // rfind with position 0 is a prefix test. Where the child could not be given a terminal, the
  // test is skipped and not failed.
  if (t.err.rfind(ChildProcess::kNoTerminal, 0) == 0) GTEST_SKIP() << t.err;
  ASSERT_EQ(t.status, 0) << t.err;
  std::vector<std::string> lines;
  for (auto& line : tq::split(t.out, '\n')) {
    // A terminal turns "\n" into "\r\n" on output, so the "\r" has to go before lines are compared
    // or judged empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  // Two headings with one row each. This is an ASSERT because lines[0] to lines[3] are read below.
  ASSERT_EQ(lines.size(), 4u) << t.out;
  EXPECT_EQ(lines[0], "Active");
  EXPECT_NE(lines[1].find("Invoice 42"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "Projects/Invoices");
  EXPECT_NE(lines[3].find("Lunch"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[1].find('\t'), std::string::npos);
}

TEST(SearchCommand, RefusesBadArgumentsWithTheUsage) {
  std::string home = freshHome();
  // Among these, --all-mailboxes together with a named mailbox contradicts itself, and two mailbox
  // names are one too many. Each row must end with status 2, leave stdout empty and name the
  // command on stderr.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--in", "cc", "x"},
      {"--in"},
      {"--regex"},
      {"--regex", "a\\(b"},
      {"--all-mailboxes", "x", "Active"},
      {"x", "Active", "Other"},
      {"--frobnicate", "x"},
      {"--regex", "a", "--regex", "b"},
  };
  for (const auto& args : bad) {
    auto r = cli(home, args);
    EXPECT_EQ(r.status, 2) << tq::join(args, " ") << "\n" << r.err;
    EXPECT_EQ(r.out, "") << tq::join(args, " ");
    EXPECT_NE(r.err.find("search"), std::string::npos) << r.err;
  }
  // The arguments are well formed here and the mailbox is what is missing, so the status is 1 and
  // not 2.
  auto missing = cli(home, {"x", "Nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no mailbox Nowhere"), std::string::npos) << missing.err;
}
