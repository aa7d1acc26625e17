// The desktop keyring for real: a private D-Bus session with
// gnome-keyring-daemon, in which this test program runs the KeyringSession
// tests again (they are disabled in an ordinary run, which has no keyring
// session). Skips, saying why, where that cannot run (fails under CI).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/SecretServiceCredentialStore.h"
#include "support/MissingPeer.h"
#include "support/TestHome.h"

using mirabox::test::runProgram;

namespace {

// Tests the credential store against a real keyring by running this same executable a second time
// inside a private D-Bus session. The outer test builds the shell script, starts the session and
// judges it by exit status and printed output. The variable named here is set only for that inner
// run: it keeps the outer test from starting another session and lets the disabled tests go ahead.
constexpr const char* kSessionVariable = "MIRABOX_IN_KEYRING_SESSION";

// Asks the kernel for the path of the running program. readlink adds no terminating NUL, so the
// string is built from the returned length; a failure gives an empty string.
std::string selfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TEST(SecretServiceCredentialStore, RoundTripThroughARealKeyring) {
  if (getenv(kSessionVariable)) GTEST_SKIP() << "already inside the keyring session";
  for (const char* tool :
       {"/usr/bin/dbus-run-session", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool", "/usr/bin/timeout"})
    if (access(tool, X_OK) != 0)
      MIRABOX_PEER_MISSING(std::string(tool) + " is missing (packages dbus-daemon, gnome-keyring, libsecret-tools)");
  // Status 77 is kept for a daemon that does not start, to tell that apart from failing tests.
  // With exec the test program replaces the shell, so its own status is what comes back.
  std::string script =
      "printf %s unlock-phrase | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 77; "
      "exec " +
      shellQuoted(selfPath()) + " --gtest_also_run_disabled_tests --gtest_filter='KeyringSession.*'";
  // timeout encloses the whole session, so a daemon or a prompt that hangs ends the run after 120
  // seconds.
  auto result = runProgram("/usr/bin/timeout", {"120", "/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", script},
                           {std::string(kSessionVariable) + "=1"});
  if (result.status == 77) MIRABOX_PEER_MISSING("gnome-keyring-daemon could not start here: " + result.err);
  // GoogleTest exits with 0 when tests skip, so the status alone would pass a session that checked
  // nothing.
  if (result.status == 0 && result.out.find("[  SKIPPED ]") != std::string::npos)
    MIRABOX_PEER_MISSING("the keyring session skipped:\n" + result.out);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  // The number must match the count of KeyringSession tests and has to change when one is added or
  // removed. It also catches a filter that matches nothing, which would exit with 0 too.
  EXPECT_NE(result.out.find("[  PASSED  ] 2 tests."), std::string::npos) << result.out << result.err;
}

TEST(KeyringSession, DISABLED_StoresLooksUpAndRemovesAPassword) {
  if (!getenv(kSessionVariable)) GTEST_SKIP() << "runs inside the keyring session of RoundTripThroughARealKeyring";
  tq::SecretServiceCredentialStore store;
  std::string error;
  EXPECT_FALSE(store.passwordForHost("pop.example.org", "joe", &error));
  EXPECT_EQ(error, "");  // none there is not a failure
  // The password has a blank and a two-byte UTF-8 character, to show that it is stored and
  // returned byte for byte.
  ASSERT_TRUE(store.setPasswordForHost("h\xc3\xbcnter 2", "pop.example.org", "joe", &error)) << error;
  EXPECT_EQ(store.passwordForHost("pop.example.org", "joe", &error), std::optional<std::string>("h\xc3\xbcnter 2"))
      << error;
  EXPECT_FALSE(store.passwordForHost("pop.example.org", "ann", &error));  // keyed by user too
  // The keyring's own tool finds the same item by its attributes.
  auto lookup = runProgram("/usr/bin/secret-tool", {"lookup", "host", "pop.example.org", "user", "joe"});
  EXPECT_EQ(lookup.out, "h\xc3\xbcnter 2");
  ASSERT_TRUE(store.removePasswordForHost("pop.example.org", "joe", &error)) << error;
  EXPECT_FALSE(store.passwordForHost("pop.example.org", "joe", &error));
  EXPECT_TRUE(store.removePasswordForHost("pop.example.org", "joe", &error));  // gone already: still fine
}

TEST(KeyringSession, DISABLED_TheHostsCommandsUseTheKeyring) {
  if (!getenv(kSessionVariable)) GTEST_SKIP() << "runs inside the keyring session of RoundTripThroughARealKeyring";
  std::string cli = MIRABOX_CLI;
  auto added = runProgram(cli, {"hosts", "add", "imap.example.org", "kim", "IMAP4", "--security", "tls"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The password arrives on standard input with a line feed, which must not become part of what is
  // stored, as the lookup below shows.
  auto typed = runProgram(
      "/bin/sh", {"-c", "printf 'open sesame\\n' | " + shellQuoted(cli) + " hosts password imap.example.org kim"});
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(typed.out, "stored the password of kim@imap.example.org in the desktop keyring\n");
  EXPECT_EQ(typed.err.find("open sesame"), std::string::npos);
  // This store lives in the test process, while the command ran in another, so a match shows that
  // both reach the same keyring.
  tq::SecretServiceCredentialStore store;
  std::string error;
  EXPECT_EQ(store.passwordForHost("imap.example.org", "kim", &error), std::optional<std::string>("open sesame"));
  std::string hostList;
  auto list = runProgram(cli, {"hosts", "list"});
  EXPECT_EQ(list.out.find("sesame"), std::string::npos);
  auto removed = runProgram(cli, {"hosts", "remove", "imap.example.org", "kim"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(store.passwordForHost("imap.example.org", "kim", &error)) << "removing the host removes its password";
}
