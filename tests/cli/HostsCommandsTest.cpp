// mirabox-cli hosts list / add / remove / password, run as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "support/TestHome.h"

using mirabox::test::runProgram;
using mirabox::test::TestHome;

namespace {

// No desktop keyring: an address where no bus listens fails at once.
const std::vector<std::string> kNoKeyring = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};

// Each run made through this helper has the dead bus address in its environment, so the results
// don't change with whether the desktop running the tests has a keyring.
mirabox::test::RunResult cli(const std::vector<std::string>& args) { return runProgram(MIRABOX_CLI, args, kNoKeyring); }

// A file of one PEM certificate, made for the test.
std::string caFile() {
  // The certificate is made on the first call in a home and reused after that. AddListAndRemove
  // counts on this: it calls caFile() once for --ca-file and again to build the expected listing,
  // and both must name the same file.
  std::string dir = TestHome::current();
  if (!tq::FileManager::fileExists(dir + "/ca.pem"))
    runProgram("/bin/sh", {"-c", "cd '" + dir +
                                     "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                     "-subj /CN=t -days 2 -keyout key.pem -out ca.pem 2>/dev/null"});
  return dir + "/ca.pem";
}

// This has to be the path the CLI itself saves to under the test home, since the tests read the
// file's mode and contents here and also plant a broken file in its place.
std::string hostListPath() { return TestHome::current() + "/.AppInfo/Mirabox/MiraboxRemoteHosts"; }

class HostsCommands : public ::testing::Test {
 protected:
  // A fresh home for each test means no host list exists at the start, which the empty first
  // listing and the check that no file was written both need.
  void SetUp() override { TestHome::installFreshHome(); }
};

}  // namespace

TEST_F(HostsCommands, AddListAndRemove) {
  EXPECT_EQ(cli({"hosts", "list"}).out, "");  // no file yet
  // The host and protocol are typed in the wrong case on purpose. The listing below must show them
  // as pop.example.org and POP3.
  ASSERT_EQ(cli({"hosts", "add", "POP.Example.org", "joe", "pop3"}).status, 0);
  // The fingerprint is 32 + 32 = 64 hex digits, the length of a SHA-256 digest. Its capital A's
  // must come back in lower case.
  auto full = cli({"hosts", "add", "imap.example.org", "ann", "IMAP4", "--port", "993", "--security", "tls",
                   "--delete-after-receipt", "--retrieve-all", "--ca-file", caFile(), "--fingerprint",
                   std::string(32, 'A') + std::string(32, 'b'), "--password-command", "pass show 'mail/ann'",
                   "--allow-plaintext"});
  ASSERT_EQ(full.status, 0) << full.err;
  // Same host as the first entry but another user. That is accepted, because host and user
  // together identify an entry.
  ASSERT_EQ(cli({"hosts", "add", "pop.example.org", "kim", "POP3", "--apop", "--security", "none"}).status, 0);
  auto list = cli({"hosts", "list"});
  EXPECT_EQ(list.status, 0);
  // Entries come out in the order they were added. joe's line shows the defaults, starttls on port
  // 110, and optional fields such as ca-file appear just for ann, who set them. Her password
  // command is reported as "yes", so its text stays out of the listing.
  EXPECT_EQ(list.out,
            "pop.example.org joe POP3 security=starttls port=110 enabled=yes apop=no delete-after-receipt=no "
            "retrieve-all=no\n"
            "imap.example.org ann IMAP4 security=tls port=993 enabled=yes apop=no delete-after-receipt=yes "
            "retrieve-all=yes ca-file=" +
                caFile() + " fingerprint=" + std::string(32, 'a') + std::string(32, 'b') +
                " password-command=yes allow-plaintext=yes\n"
                "pop.example.org kim POP3 security=none port=110 enabled=yes apop=yes delete-after-receipt=no "
                "retrieve-all=no\n");
  struct stat st;
  ASSERT_EQ(stat(hostListPath().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second joe on the same host is a failed operation with exit 1, not a usage error with exit
  // 2.
  auto duplicate = cli({"hosts", "add", "pop.example.org", "joe", "POP3"});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_NE(duplicate.err.find("joe@pop.example.org is already in the host list"), std::string::npos);

  // Removing needs the keyring only to drop the password: without one it says so and still removes.
  auto removed = cli({"hosts", "remove", "POP.EXAMPLE.ORG", "joe"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.err.find("its password may still be in the desktop keyring"), std::string::npos) << removed.err;
  // Neither ann's nor kim's line contains "joe", so a plain search over the whole listing is
  // enough.
  EXPECT_EQ(cli({"hosts", "list"}).out.find("joe"), std::string::npos);
  auto missing = cli({"hosts", "remove", "pop.example.org", "joe"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("joe@pop.example.org is not in the host list"), std::string::npos);
}

TEST_F(HostsCommands, BadArgumentsAreUsageErrors) {
  // Each row breaks one rule: a missing or unknown protocol, a port outside 1 to 65535, an option
  // without its value, APOP asked of IMAP4, a fingerprint that is too short, an unclosed quote, or
  // a wrong number of arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"hosts", "add", "h", "u"},
      {"hosts", "add", "h", "u", "SMTP"},
      {"hosts", "add", "h", "u", "POP3", "--port", "0"},
      {"hosts", "add", "h", "u", "POP3", "--port", "70000"},
      {"hosts", "add", "h", "u", "POP3", "--port"},
      {"hosts", "add", "h", "u", "POP3", "--security", "ssl"},
      {"hosts", "add", "h", "u", "IMAP4", "--apop"},
      {"hosts", "add", "h", "u", "POP3", "--fingerprint", "12:34"},
      {"hosts", "add", "h", "u", "POP3", "--password-command", "echo 'open"},
      {"hosts", "add", "h", "u", "POP3", "--verbose"},
      {"hosts", "remove", "h"},
      {"hosts", "password", "h"},
      {"hosts", "list", "extra"},
  };
  for (const auto& args : cases) {
    auto r = cli(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    EXPECT_NE(r.err.find("usage: mirabox-cli hosts"), std::string::npos) << r.err;
  }
  // None of the refused adds may leave a file behind, so arguments have to be checked before
  // anything is saved.
  EXPECT_FALSE(tq::FileManager::fileExists(hostListPath()));
  // The arguments are well formed here and the file is what is missing, hence exit 1 instead of 2.
  auto noCA = cli({"hosts", "add", "h", "u", "POP3", "--ca-file", "/nonexistent/ca.pem"});
  EXPECT_EQ(noCA.status, 1);
  EXPECT_NE(noCA.err.find("no CA file at /nonexistent/ca.pem"), std::string::npos);
}

TEST_F(HostsCommands, APasswordWithoutAKeyringIsRefusedAndNeverShown) {
  ASSERT_EQ(cli({"hosts", "add", "pop.example.org", "joe", "POP3"}).status, 0);
  auto empty = cli({"hosts", "password", "pop.example.org", "joe"});  // stdin is /dev/null
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.err.find("no password was given on standard input"), std::string::npos) << empty.err;

  // The password has to arrive on standard input, so a shell pipe replaces cli(). The bus address
  // is therefore set by hand, in front of the CLI's side of the pipe.
  std::string command = "printf 'hunter2\\n' | DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                        std::string(MIRABOX_CLI) + " hosts password pop.example.org joe";
  auto piped = runProgram("/bin/sh", {"-c", command});
  EXPECT_EQ(piped.status, 1);
  EXPECT_NE(piped.err.find("The desktop keyring could not store the password"), std::string::npos) << piped.err;
  // The password must not turn up in either output stream or, further down, in the host list file,
  // even though storing it failed.
  EXPECT_EQ(piped.err.find("hunter2"), std::string::npos);
  EXPECT_EQ(piped.out.find("hunter2"), std::string::npos);
  std::string text;
  ASSERT_TRUE(tq::FileManager::readFile(hostListPath(), text));
  EXPECT_EQ(text.find("hunter2"), std::string::npos);

  auto unknown = cli({"hosts", "password", "other.example.org", "joe"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("is not in the host list"), std::string::npos);
}

TEST_F(HostsCommands, AnUnreadableHostListIsLeftAlone) {
  std::string broken = "this is not a host list {";
  // No command has run in this home yet, so the test makes the directory itself before writing the
  // file.
  ASSERT_TRUE(tq::FileManager::createDirectoryWithPath(tq::FileManager::resourceDirectory()));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(hostListPath(), broken, 0600));
  auto list = cli({"hosts", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_NE(list.err.find("There was a problem loading your hosts"), std::string::npos) << list.err;
  // If add took an unreadable list for an empty one, it would save over it and lose the user's
  // hosts. It must fail and leave the bytes as they were.
  auto add = cli({"hosts", "add", "pop.example.org", "joe", "POP3"});
  EXPECT_EQ(add.status, 1);
  std::string text;
  ASSERT_TRUE(tq::FileManager::readFile(hostListPath(), text));
  EXPECT_EQ(text, broken);
}
