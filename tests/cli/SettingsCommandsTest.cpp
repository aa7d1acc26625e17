// "defaults read", "write" and "list" as a user meets them: where a value
// comes from, values of the wrong kind refused, unknown keys warned about
// with the nearest known one.
#include <gtest/gtest.h>

#include <map>

#include "foundation/TQString.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;

namespace {
// Each call is a process of its own, so a value written by one call and read by the next must have
// been stored under home. The caller gives the whole command line, including "defaults" and any
// settings before it.
mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home});
}
}  // namespace

TEST(SettingsCommands, WriteChecksKnownKeysAndWarnsAboutUnknownOnes) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // The rows share one home, and stored is read back after each write, so it shows that a refused
  // write changed nothing: SMTPPort stays at the built-in 25 through "abc" and "70000" and then
  // becomes 587. "Dat" is not taken for Date, and the value stays Number. Unknown keys are stored
  // with a warning and status 0. Key names are case-sensitive: "smtpport" gets a value of its own
  // beside SMTPPort. nullptr marks keys without a built-in value.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;     // part of stderr ("" for none at all)
    const char* stored;  // what "defaults read KEY" prints afterwards, or nullptr for no value
  } cases[] = {
      {{"SMTPPort", "abc"}, 1, "SMTPPort takes a port number from 1 to 65535, not \"abc\"; nothing was stored", "25\n"},
      {{"SMTPPort", "70000"}, 1, "SMTPPort takes a port number", "25\n"},
      {{"SMTPPort", "587"}, 0, "", "587\n"},
      {{"MessageSortingMethod", "Dat"},
       1,
       "MessageSortingMethod takes one of Number, Date, From, Subject, DisplayFrom, Size, not \"Dat\"",
       "Number\n"},
      {{"MessageSortingMethod", "Date"}, 0, "", "Date\n"},
      {{"ArchiveOutboundMail", "maybe"}, 1, "ArchiveOutboundMail takes YES or NO", "YES\n"},
      {{"SendReadReceipt", "Sometimes"}, 1, "SendReadReceipt takes one of Always, Never, Ask", nullptr},
      {{"MIMEBase64EncodingThreshold", "1.5x"}, 1, "takes a number", "1.30\n"},
      {{"TimedMailRetrieval", "(1, 2)"}, 1, "TimedMailRetrieval takes a single value", "0\n"},
      {{"AdditionalBerkleyMailSources", "/var/mail/x"}, 1, "takes a list, written \"(first, second)\"", nullptr},
      {{"MailHots", "smtp.example.org"},
       0,
       "warning: MailHots is not a setting Mirabox knows (did you mean MailHost?); stored anyway",
       "smtp.example.org\n"},
      {{"smtpport", "26"}, 0, "(did you mean SMTPPort?)", "26\n"},
      {{"CompletelyUnrelatedName", "1"}, 0, "is not a setting Mirabox knows; stored anyway", "1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"defaults", "write"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = cli(home, args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1] << ": " << r.err;
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err, "");
    // Reads in a second process with piped output, which prints just the value and a newline.
    auto read = cli(home, {"defaults", "read", c.args[0]});
    // A key with neither a stored nor a built-in value makes "read" fail with status 1.
    if (c.stored)
      EXPECT_EQ(read.out, c.stored) << c.args[0];
    else
      EXPECT_EQ(read.status, 1) << c.args[0] << ": " << read.out;
  }
}

TEST(SettingsCommands, ReadNamesTheSourceOnATerminalAndListShowsEveryKnownKey) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // The trailing blank is part of the value and has to survive being stored; on a terminal it can
  // be seen because the value is shown in quotes.
  ASSERT_EQ(cli(home, {"defaults", "write", "QuotePrefix", "| "}).status, 0);
  // The rows cover the three sources: built in, command line and stored. The built-in QuoteHeader
  // contains a newline, which is shown as \n so that the answer stays on one line.
  struct Case {
    std::vector<std::string> args;
    const char* onTerminal;
  } cases[] = {
      {{"defaults", "read", "SMTPSecurity"}, "SMTPSecurity starttls (built in)"},
      {{"-SMTPPort", "2525", "defaults", "read", "SMTPPort"}, "SMTPPort 2525 (command line)"},
      {{"defaults", "read", "QuotePrefix"}, "QuotePrefix \"| \" (stored)"},
      {{"defaults", "read", "QuoteHeader"}, "QuoteHeader You wrote:\\n (built in)"},
  };
  for (const auto& c : cases) {
    auto t = ChildProcess(MIRABOX_CLI, c.args).environment({"HOME=" + home}).stdoutOnTerminal().run();
    if (t.err.rfind(ChildProcess::kNoTerminal, 0) == 0) GTEST_SKIP() << t.err;
    EXPECT_EQ(t.status, 0) << t.err;
    // Trimming removes the line end that the terminal adds. The blank in "| " is inside the
    // quotes, so it is still compared.
    EXPECT_EQ(std::string(tq::trimmed(t.out)), c.onTerminal);
  }
  // Piped, the value alone, as scripts have always read it.
  EXPECT_EQ(cli(home, {"defaults", "read", "SMTPSecurity"}).out, "starttls\n");
  // A key that is not known gets the nearest known name as a hint here too, as it does on writing.
  auto miss = cli(home, {"defaults", "read", "SMTPSecurty"});
  EXPECT_EQ(miss.status, 1);
  EXPECT_NE(miss.err.find("no value for SMTPSecurty (did you mean SMTPSecurity?)"), std::string::npos) << miss.err;

  // MailReplyTo is set for this one command and not stored, so its row must give the command line
  // as the source.
  auto listed = cli(home, {"-MailReplyTo", "desk@example.org", "defaults", "list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& line : tq::split(listed.out, '\n')) {
    if (line.empty()) continue;
    auto fields = tq::split(line, '\t');
    // The key, the value, the source and a fourth column that may not be empty. A newline or tab
    // printed raw inside a value would change the number of fields, which is why QuoteHeader is
    // expected with \n written out.
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_FALSE(fields[3].empty()) << line;
    rows[fields[0]] = fields;
  }
  EXPECT_EQ(rows["SMTPSecurity"][1], "starttls");
  EXPECT_EQ(rows["SMTPSecurity"][2], "built in");
  EXPECT_EQ(rows["QuotePrefix"][1], "| ");
  EXPECT_EQ(rows["QuotePrefix"][2], "stored");
  EXPECT_EQ(rows["MailReplyTo"][2], "command line");
  // A key without a value is still listed, with "-" in place of the value, so that the row keeps
  // its four columns.
  EXPECT_EQ(rows["SendReadReceipt"][1], "-");
  EXPECT_EQ(rows["SendReadReceipt"][2], "unset");
  EXPECT_EQ(rows["QuoteHeader"][1], "You wrote:\\n");
  // count() looks a key up without adding it, as rows[key] would.
  for (const char* key : {"MailFrom", "MailHost", "SMTPPort", "MessageSortingMethod", "ArchiveOutboundMail"})
    EXPECT_TRUE(rows.count(key)) << key;
}
