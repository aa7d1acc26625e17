// The tests' child processes: the environment a child gets, outputs larger
// than a pipe holds on both streams at once, and the time limit.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <sstream>

#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;
using namespace std::chrono_literals;

namespace {

// The values of NAME in the environment /usr/bin/env was given, in order.
std::vector<std::string> valuesIn(const std::string& listing, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + "=", 0) == 0) values.push_back(line.substr(name.size() + 1));
  return values;
}

}  // namespace

// A variable this process has is replaced, not shadowed by an inherited copy
// that the child's getenv would find first.
TEST(ChildProcess, EntriesReplaceTheVariablesOfThisProcess) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  setenv("MIRABOX_PROBE_KEPT", "kept", 1);
  setenv("MIRABOX_PROBE_SET", "inherited", 1);
  unsetenv("MIRABOX_PROBE_NEW");
  struct Case {
    std::vector<std::string> entries;
    std::string name;
    std::vector<std::string> expected;
  } cases[] = {
      {{"HOME=" + home + "/other"}, "HOME", {home + "/other"}},
      {{"MIRABOX_PROBE_SET=given"}, "MIRABOX_PROBE_SET", {"given"}},
      {{"MIRABOX_PROBE_SET=given"}, "MIRABOX_PROBE_KEPT", {"kept"}},
      {{}, "MIRABOX_PROBE_SET", {"inherited"}},
      {{"MIRABOX_PROBE_NEW=a=b"}, "MIRABOX_PROBE_NEW", {"a=b"}},
      {{"MIRABOX_PROBE_SET=first", "MIRABOX_PROBE_SET=last"}, "MIRABOX_PROBE_SET", {"last"}},
      {{"MIRABOX_PROBE_SET="}, "MIRABOX_PROBE_SET", {""}},
      // A name that only begins like another one replaces nothing.
      {{"MIRABOX_PROBE=x"}, "MIRABOX_PROBE_SET", {"inherited"}},
  };
  for (const auto& c : cases) {
    std::string label = c.name + " with " + std::to_string(c.entries.size()) + " entries";
    auto r = ChildProcess("/usr/bin/env", {}).environment(c.entries).run();
    ASSERT_EQ(r.status, 0) << label << ": " << r.err;
    EXPECT_EQ(valuesIn(r.out, c.name), c.expected) << label;
    EXPECT_EQ(valuesIn(r.out, "HOME").size(), 1u) << label;
  }
  // And through the wrapper the other tests call.
  auto shown = mirabox::test::runProgram("/bin/sh", {"-c", "printf %s \"$HOME\""}, {"HOME=" + home + "/other"});
  EXPECT_EQ(shown.out, home + "/other");
  unsetenv("MIRABOX_PROBE_KEPT");
  unsetenv("MIRABOX_PROBE_SET");
}

// Standard error filled first: a reader that waited for standard output to
// end before reading standard error would never see either end.
TEST(ChildProcess, BothOutputsAreDrainedTogether) {
  auto r =
      ChildProcess("/bin/sh", {"-c", "head -c 1048576 /dev/zero >&2; head -c 1048577 /dev/zero"}).timeLimit(60s).run();
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.err.size(), 1048576u);
  EXPECT_EQ(r.out.size(), 1048577u);
}

TEST(ChildProcess, ATimeLimitOrASignalEndsTheChild) {
  auto limited = ChildProcess("/bin/sleep", {"30"}).timeLimit(300ms).run();
  EXPECT_EQ(limited.status, 128 + SIGKILL);
  EXPECT_LT(limited.elapsed, 20s);

  auto signalled = ChildProcess("/bin/sleep", {"30"}).signalAfter(SIGTERM, 200ms).timeLimit(60s).run();
  EXPECT_EQ(signalled.status, 128 + SIGTERM);
  EXPECT_GE(signalled.elapsed, 200ms);
  EXPECT_LT(signalled.afterSignal, 20s);

  auto missing = ChildProcess("/nonexistent/program", {}).run();
  EXPECT_EQ(missing.status, -1);
  EXPECT_FALSE(missing.err.empty());
}
