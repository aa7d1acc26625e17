// Connections in several threads share the one transaction log: every
// append arrives whole, never interleaved with another thread's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "net/TQTransactionLog.h"
#include "support/TestHome.h"

// Six threads write 200 payload lines each plus one PASS line, so the file must hold 1200 whole
// lines and 6 masked ones. The 300-character tail makes a torn or mixed append show up in the
// prefix and suffix checks.
TEST(TQTransactionLogThreads, AppendsFromManyThreadsStayWhole) {
  std::string state = mirabox::test::TestHome::current() + "/state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  auto& log = tq::TQTransactionLog::sharedLog();
  log.setEnabled(true);
  constexpr int kThreads = 6, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = tq::stringWithFormat("thread %d line %d %s\r\n", t, i, std::string(300, 'x').c_str());
        if (i % 2)
          log.logSent("h:1", line);
        else
          log.logReceived("h:1", line);
      }
      log.logSent("h:1", tq::stringWithFormat("PASS thread-%d-secret\r\n", t));
    });
  for (auto& th : threads) th.join();
  // Every writer has been joined by now, so no append can race with this change or with the read
  // below.
  log.setEnabled(std::nullopt);
  std::string text;
  ASSERT_TRUE(tq::FileManager::readFile(tq::TQTransactionLog::logPath(), text));
  unsetenv("XDG_STATE_HOME");
  auto lines = tq::split(text, '\n');
  size_t whole = 0, masked = 0;
  for (auto l : lines) {
    // The text ends with a line feed, which leaves an empty last piece after the split.
    if (l.empty()) continue;
    // After "2026-12-31 13:05:07.250 h:1 > " or "... h:1 < ".
    ASSERT_GT(l.size(), 30u) << l;
    // The time stamp fills indexes 0 to 22, " h:1 " 23 to 27, the direction sign 28 and a space
    // 29, so the payload begins at 30.
    EXPECT_EQ(l.substr(23, 6), " h:1 " + std::string(1, l[28])) << l;
    l = l.substr(30);
    if (l == "PASS ********\r") {
      ++masked;
      continue;
    }
    EXPECT_TRUE(tq::hasPrefix(l, "thread ") && tq::hasSuffix(l, std::string(300, 'x') + "\r")) << l.substr(0, 80);
    ++whole;
  }
  EXPECT_EQ(whole, static_cast<size_t>(kThreads * kLines));
  EXPECT_EQ(masked, static_cast<size_t>(kThreads));
  EXPECT_EQ(text.find("secret"), std::string::npos);
}
