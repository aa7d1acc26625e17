/*
 * Checks the transaction log without a network: first the masking as a plain text function, then
 * the path, the on/off state and the exact file contents. The log is one shared object whose path
 * follows HOME and XDG_STATE_HOME, so the second test changes the environment before it writes and
 * withdraws its override before it reads the file back. A short last test covers the machine name.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "net/TQHost.h"
#include "net/TQTransactionLog.h"
#include "support/TestHome.h"

using tq::TQTransactionLog;

TEST(TQTransactionLog, MasksTheArgumentsOfPasswordCommands) {
  // The command word is matched in any letter case and kept as sent, and for IMAP the tag stays
  // too. Everything after it becomes eight asterisks, whatever its length, so the log does not
  // show how long a password is. A command without arguments is left alone, and each line of a
  // longer text is masked separately.
  struct Case {
    const char* sent;
    const char* logged;
  } cases[] = {
      {"PASS hunter2\r\n", "PASS ********\r\n"},
      {"pass hunter2\r\n", "pass ********\r\n"},
      {"APOP joe 0123456789abcdef\r\n", "APOP ********\r\n"},
      {"AUTH PLAIN AGpvZQBwdw==\r\n", "AUTH ********\r\n"},
      {"a001 LOGIN joe \"pass word\"\r\n", "a001 LOGIN ********\r\n"},
      {"a002 AUTHENTICATE PLAIN AGpvZQBwdw==\r\n", "a002 AUTHENTICATE ********\r\n"},
      {"a003 LOGIN {4}\r\n", "a003 LOGIN ********\r\n"},
      {"USER joe\r\n", "USER joe\r\n"},
      {"PASS\r\n", "PASS\r\n"},
      {"RETR 1\r\nPASS x\r\nQUIT\r\n", "RETR 1\r\nPASS ********\r\nQUIT\r\n"},
      {"PASS no line end", "PASS ********"},
      {"a1 SELECT INBOX\r\n", "a1 SELECT INBOX\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TQTransactionLog::maskedText(c.sent), c.logged) << c.sent;
}

TEST(TQTransactionLog, LivesInThePerUserStateDirectoryAndIsOffByDefault) {
  // A fresh home guarantees that no log file exists yet, which the check with logging off depends
  // on.
  std::string home = mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(TQTransactionLog::logPath(), home + "/.local/state/Mirabox/Mirabox.log");
  setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(TQTransactionLog::logPath(), home + "/.local/state/Mirabox/Mirabox.log");
  // The trailing slash must not be doubled in the path.
  setenv("XDG_STATE_HOME", "/elsewhere/state/", 1);
  EXPECT_EQ(TQTransactionLog::logPath(), "/elsewhere/state/Mirabox/Mirabox.log");
  unsetenv("XDG_STATE_HOME");

  auto& log = TQTransactionLog::sharedLog();
  // With no override the default applies, and a write must not even create the file.
  log.setEnabled(std::nullopt);
  EXPECT_FALSE(log.isEnabled());
  log.logSent("pop.example.org:110", "USER joe\r\n");
  EXPECT_FALSE(tq::FileManager::fileExists(TQTransactionLog::logPath()));

  log.setEnabled(true);
  log.logSent("pop.example.org:110", "USER joe\r\n");
  // Each piece is logged as it arrives, not held until its line is complete: "+OK th" and "ree"
  // become two entries, each with its own time stamp.
  log.logReceived("pop.example.org:110", "+OK\r\n+OK two\r\n+OK th");  // a piece ending inside a line
  log.logReceived("pop.example.org:110", "ree\r\n");
  log.logSent("pop.example.org:110", "secret continuation\r\n", true);
  log.setEnabled(std::nullopt);
  std::string text;
  ASSERT_TRUE(tq::FileManager::readFile(TQTransactionLog::logPath(), text));
  // Each line: a time stamp, the server, the direction, then the bytes.
  auto lines = tq::split(text, '\n');
  ASSERT_EQ(lines.size(), 7u) << text;  // six lines and the empty rest after the last
  // The split is made at '\n', so the '\r' of each logged line remains. "+OK th" has none because
  // its piece ended there.
  const char* expected[] = {"pop.example.org:110 > USER joe\r", "pop.example.org:110 < +OK\r",
                            "pop.example.org:110 < +OK two\r",  "pop.example.org:110 < +OK th",
                            "pop.example.org:110 < ree\r",      "pop.example.org:110 > ********\r"};
  for (size_t i = 0; i < std::size(expected); ++i) {
    // "2026-12-31 13:05:07.250 "
    ASSERT_GT(lines[i].size(), 24u) << lines[i];
    EXPECT_EQ(lines[i][4], '-');
    EXPECT_EQ(lines[i][10], ' ');
    EXPECT_EQ(lines[i][19], '.');
    // The time stamp takes 23 characters and a blank, so the text to compare starts at 24.
    EXPECT_EQ(lines[i].substr(24), expected[i]) << lines[i];
  }
  struct stat st;
  ASSERT_EQ(stat(TQTransactionLog::logPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The directory the log creates must be closed to other users as well, not just the file.
  ASSERT_EQ(stat((home + "/.local/state/Mirabox").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TQHost, NamesTheMachineOrLocalhost) {
  // An empty system name falls back to "localhost", so callers have a name to use in any case.
  EXPECT_EQ(tq::TQHost::nameForSystemName(""), "localhost");
  EXPECT_EQ(tq::TQHost::nameForSystemName("vm"), "vm");
  EXPECT_FALSE(tq::TQHost::currentHost().name().empty());
}
