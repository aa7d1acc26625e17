// The driver's help as a user meets it: on stdout for a pager, one page per
// command, the groups listing their sub-commands, the man page built from
// the same text.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/TestHome.h"

using mirabox::test::runProgram;

namespace {

// Takes the arguments exactly as given, with no options put before them, so that "-h" or "--man"
// is the first word the program sees. The fetch lines in this file all end in a help page or a
// usage error, so no spool directory is named.
mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return runProgram(MIRABOX_CLI, args, {"HOME=" + home});
}

// Labels a failing case with its command line: {"hosts", "add"} becomes "hosts add". The space is
// left out while the text is still empty, so none leads.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

}  // namespace

// A table of command lines, all run in one home. Help that was asked for, or a group named without
// a sub-command, is expected on stdout with status 0; a wrong command line is expected on stderr
// with status 2. The texts are fragments, so a page may gain lines without breaking its case.
TEST(Help, CommandLinesAndWhatTheyPrint) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;  // each must appear on stdout
    std::vector<std::string> err;  // each must appear on stderr; none: stderr empty
  } cases[] = {
      {{"help"},
       0,
       {"usage: mirabox-cli [-Key value ...] COMMAND [ARGS]\n", "\n  fetch ", "fetch new mail", "\n  hosts add ",
        "\n  inspect regex "},
       {}},
      {{"--help"}, 0, {"usage: mirabox-cli", "\n  list ", "list the messages of a mailbox"}, {}},
      {{"-h"}, 0, {"usage: mirabox-cli", "\n  defaults write "}, {}},
      {{"list", "--help"},
       0,
       {"usage: mirabox-cli list [--all] [--unread] [--tsv] [MAILBOX]\n", "options:\n", "  --all ",
        "example:\n  mirabox-cli list "},
       {}},
      {{"list", "--all", "--help"}, 0, {"usage: mirabox-cli list "}, {}},
      {{"help", "list"}, 0, {"usage: mirabox-cli list [--all] [--unread] [--tsv] [MAILBOX]\n", "example:\n"}, {}},
      {{"show", "-h"}, 0, {"usage: mirabox-cli show ", "--raw"}, {}},
      {{"hosts", "add", "--help"},
       0,
       {"usage: mirabox-cli hosts add HOST USER PROTOCOL", "--ca-file FILE", "example:\n  mirabox-cli hosts add "},
       {}},
      {{"help", "hosts", "add"}, 0, {"usage: mirabox-cli hosts add HOST USER PROTOCOL"}, {}},
      {{"inspect", "regex", "-h"}, 0, {"usage: mirabox-cli inspect regex ", "--registers"}, {}},
      {{"hosts"},
       0,
       {"usage: mirabox-cli hosts SUB-COMMAND [ARGS]\n", "sub-commands:\n", "  hosts list ", "  hosts add ",
        "  hosts remove "},
       {}},
      {{"hosts", "--help"}, 0, {"sub-commands:\n", "  hosts password "}, {}},
      {{"help", "hosts"}, 0, {"sub-commands:\n", "  hosts list "}, {}},
      {{"defaults"}, 0, {"  defaults read ", "  defaults write ", "  defaults delete "}, {}},
      {{"inspect"}, 0, {"  inspect date ", "  inspect mime ", "  inspect toc ", "  inspect regex "}, {}},
      {{"hosts", "frobnicate"}, 2, {}, {"mirabox-cli: unknown hosts command: frobnicate\n", "  hosts list "}},
      {{"help", "frobnicate"}, 2, {}, {"no such command: frobnicate", "mirabox-cli help"}},
      {{"frobnicate"}, 2, {}, {"unknown command: frobnicate", "usage: mirabox-cli", "mirabox-cli help"}},
      {{"list", "Active", "Other"}, 2, {}, {"expected at most one MAILBOX", "usage: mirabox-cli list "}},
      // The commands and options added for daily use have pages too.
      {{"hosts", "edit", "--help"},
       0,
       {"usage: mirabox-cli hosts edit HOST USER OPTION...", "--no-apop", "example:\n"},
       {}},
      {{"hosts"}, 0, {"  hosts edit ", "  hosts enable ", "  hosts disable "}, {}},
      {{"defaults"}, 0, {"  defaults list "}, {}},
      {{"fetch", "--help"}, 0, {"usage: mirabox-cli fetch [--account HOST[/USER]]", "--account HOST[/USER]"}, {}},
      {{"help", "aliases", "add"}, 0, {"usage: mirabox-cli aliases add NAME ADDR...", "example:\n"}, {}},
      {{"aliases", "--help"}, 0, {"usage: mirabox-cli aliases [list | add NAME ADDR... | remove NAME]"}, {}},
      {{"move", "--help"}, 0, {"usage: mirabox-cli move [MAILBOX] N... DEST", "DEST"}, {}},
      {{"help", "copy"}, 0, {"usage: mirabox-cli copy [MAILBOX] N... DEST"}, {}},
      {{"mailboxes", "-h"}, 0, {"--create NAME", "--delete NAME"}, {}},
      // One option parser for every command: the same words for the same faults.
      {{"list", "--frobnicate"}, 2, {}, {"mirabox-cli: unknown option --frobnicate\n", "usage: mirabox-cli list "}},
      {{"show", "--raw", "--bogus", "1"}, 2, {}, {"unknown option --bogus", "usage: mirabox-cli show "}},
      {{"save", "1", "--to"}, 2, {}, {"--to needs a folder", "usage: mirabox-cli save "}},
      {{"save", "1", "--to", "a", "--to", "b"}, 2, {}, {"--to given more than once"}},
      {{"fetch", "--account"}, 2, {}, {"--account needs a value", "usage: mirabox-cli fetch "}},
      {{"fetch", "extra"}, 2, {}, {"fetch takes no arguments but --account"}},
      {{"send", "--to", "a@example.org", "--subject", "x", "--subject", "y"},
       2,
       {},
       {"--subject given more than once"}},
      {{"compose", "--to"}, 2, {}, {"--to needs a value", "usage: mirabox-cli compose "}},
      {{"hosts", "add", "h", "u", "POP3", "--no-apop"}, 2, {}, {"unknown option --no-apop"}},
      {{"reply", "--all", "--", "--1"}, 2, {}, {"expected [MAILBOX] N"}},
  };
  // The checks inside are EXPECTs, so a failing case doesn't keep the later ones from running.
  for (const auto& c : cases) {
    auto r = cli(home, c.args);
    SCOPED_TRACE(joined(c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\nin:\n" << r.out;
    // An empty list is a check of its own: for "hosts frobnicate" the complaint and the
    // sub-commands must be on stderr, and stdout must hold nothing that a pipe could take for
    // output.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    for (const auto& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nin:\n" << r.err;
    // The other way round, a help page must come without any warning.
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The three spellings give the one overview, and both forms one page.
  EXPECT_EQ(cli(home, {"--help"}).out, cli(home, {"help"}).out);
  EXPECT_EQ(cli(home, {"-h"}).out, cli(home, {"help"}).out);
  // Whole outputs are compared here, where the table looks for fragments only.
  EXPECT_EQ(cli(home, {"help", "inspect", "toc"}).out, cli(home, {"inspect", "toc", "--help"}).out);
}

// The overview's own rows drive this test, so a command added there is checked for a page and a
// man page entry without a change here.
TEST(Help, EveryCommandHasAPageAndTheManPageFollowsTheHelp) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto overview = cli(home, {"help"});
  // The rest is parsed out of this text, so a failure ends the test at once.
  ASSERT_EQ(overview.status, 0) << overview.err;
  auto man = cli(home, {"--man"});
  ASSERT_EQ(man.status, 0) << man.err;
  // rfind with position 0 can match only at the start, which makes it a "begins with" test; it is
  // used the same way below.
  EXPECT_EQ(man.out.rfind(".TH MIRABOX-CLI 1 ", 0), 0u) << man.out.substr(0, 200);

  // Each command row of the overview ("  NAME  summary") has its own page and
  // an entry in the man page (hyphens there are written \-).
  std::istringstream lines(overview.out.substr(overview.out.find("commands:\n")));
  std::string line;
  // Drops the "commands:" heading, which isn't indented and would end the loop before its first
  // row.
  std::getline(lines, line);
  int rows = 0;
  // The rows end at the first line without the two-space indent, such as a blank one.
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::string rest = line.substr(2);
    // A name may hold single spaces, so it ends at the first double one: "hosts add  SUMMARY"
    // gives "hosts add".
    std::string name = rest.substr(0, rest.find("  "));
    std::vector<std::string> words;
    std::istringstream split(name);
    for (std::string w; split >> w;) words.push_back(w);
    // Each word must be an argument of its own: "hosts add" is run as "help", "hosts", "add".
    words.insert(words.begin(), "help");
    auto page = cli(home, words);
    EXPECT_EQ(page.status, 0) << name << ": " << page.err;
    // The page must open with the usage line of this very command, not merely mention it.
    EXPECT_EQ(page.out.rfind("usage: mirabox-cli " + name, 0), 0u) << page.out;
    std::string roffName;
    // Only the hyphen is rewritten; other characters are copied as they are.
    for (char ch : name) roffName += ch == '-' ? std::string("\\-") : std::string(1, ch);
    // The closing \fR is part of the search, so an entry for "hosts add" can't pass for one named
    // "hosts".
    EXPECT_NE(man.out.find(".TP\n\\fB" + roffName + "\\fR"), std::string::npos) << name;
    ++rows;
  }
  // Without this, an overview whose rows no longer parse would skip the loop and pass with nothing
  // checked.
  EXPECT_GT(rows, 0) << overview.out;

  // The build writes the man page it installs from the same output.
  std::ifstream built(std::string(MIRABOX_BINARY_DIR) + "/src/cli/mirabox-cli.1");
  // MIRABOX_BINARY_DIR is fixed when the test is compiled, so the page has to exist in that build
  // tree before the test runs.
  ASSERT_TRUE(built) << "the build wrote no man page";
  std::stringstream content;
  content << built.rdbuf();
  // The match is exact, so a page built before the help text last changed fails here.
  EXPECT_EQ(content.str(), man.out);
}
