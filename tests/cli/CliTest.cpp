// The command-line driver run as a user would run it, in a throw-away home.
#include <gtest/gtest.h>

#include "support/TestHome.h"

using mirabox::test::runProgram;

namespace {
// Each call is a new process, so a setting passes from one call to the next only through what is
// stored under home.
mirabox::test::RunResult cli(const std::string& home, const std::vector<std::string>& args) {
  return runProgram(MIRABOX_CLI, args, {"HOME=" + home});
}
}  // namespace

TEST(Cli, ArgumentSettingsWinAndStoredSettingsPersist) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // Settings given as "-Name value" come before the command. They hold for that run alone: the
  // next read, without the argument, answers "mailhost" again.
  auto r = cli(home, {"-MailHost", "smtp.example.org", "defaults", "read", "MailHost"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "smtp.example.org\n");

  EXPECT_EQ(cli(home, {"defaults", "read", "MailHost"}).out, "mailhost\n");
  EXPECT_EQ(cli(home, {"defaults", "write", "MailHost", "mail.example.net"}).status, 0);
  EXPECT_EQ(cli(home, {"defaults", "read", "MailHost"}).out, "mail.example.net\n");
  // By now a value is stored, and the argument still wins over it.
  EXPECT_EQ(cli(home, {"-MailHost", "x", "defaults", "read", "MailHost"}).out, "x\n");

  // Without a key every stored setting is listed, including Version, which this test did not write
  // itself.
  r = cli(home, {"defaults", "read"});
  EXPECT_EQ(r.out, "MailHost = mail.example.net\nVersion = 2.0.122b\n");

  // Deleting uncovers the built-in answer. A second delete then has nothing to remove and must
  // fail.
  EXPECT_EQ(cli(home, {"defaults", "delete", "MailHost"}).status, 0);
  EXPECT_EQ(cli(home, {"defaults", "read", "MailHost"}).out, "mailhost\n");
  r = cli(home, {"defaults", "delete", "MailHost"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no stored value for MailHost"), std::string::npos);
  r = cli(home, {"defaults", "read", "NoSuchKey"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST(Cli, VersionUsageAndExitCodes) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto r = cli(home, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Mirabox 2.0.122b\n");

  // Each case is a usage error: status 2, the reason and the usage text on standard error, and
  // nothing on standard output.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"frobnicate"}, "unknown command: frobnicate"},
      {{}, "no command given"},
      {{"defaults", "write", "OnlyKey"}, "expected KEY VALUE"},
      {{"defaults", "read", "a", "b"}, "too many arguments"},
  };
  for (const auto& c : cases) {
    r = cli(home, c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: mirabox-cli"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The command line is complete here and only the value is bad, hence status 1 and not 2.
  r = cli(home, {"defaults", "write", "List", "(unclosed"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not a valid property list"), std::string::npos);
}
