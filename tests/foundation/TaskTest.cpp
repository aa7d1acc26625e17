// Child processes: input fed and output drained together (far more than a
// pipe holds, both ways), a child that stops reading early, exit statuses
// and signals, and a program that cannot be started.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/Task.h"

using tq::Task;
using tq::TaskResult;

namespace {

TEST(Task, FeedsInputAndCapturesOutput) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i) + "\n";  // a few MB, many pipe buffers
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> input;
    bool capture;
    int status;
    std::string output;
  } cases[] = {
      {"through cat", "/bin/cat", {}, std::string("hello\n"), true, 0, "hello\n"},
      {"big both ways", "/bin/cat", {}, big, true, 0, big},
      {"empty input", "/bin/cat", {}, std::string(), true, 0, ""},
      {"no input given", "/bin/echo", {"out"}, std::nullopt, true, 0, "out\n"},
      {"output not captured", "/bin/sh", {"-c", "echo ignored; exit 0"}, std::nullopt, false, 0, ""},
      // The child exits without reading: the unread input is dropped and the
      // broken pipe does not reach this process.
      {"input never read", "/bin/true", {}, big, true, 0, ""},
      {"reads part, then exits", "/usr/bin/head", {"-c", "5"}, big, true, 0, "line "},
      {"exit status", "/bin/sh", {"-c", "printf x; exit 3"}, std::nullopt, true, 3, "x"},
      {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, std::nullopt, true, 128 + 9, ""},
  };
  for (const auto& c : cases) {
    TaskResult r = Task::run(c.program, c.args, c.input, c.capture);
    EXPECT_TRUE(r.launched) << c.what << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.output.size(), c.output.size()) << c.what;
    EXPECT_TRUE(r.output == c.output) << c.what;
  }
}

TEST(Task, AProgramThatCannotStartSaysWhy) {
  TaskResult r = Task::run("/nonexistent/program", {}, std::string("input"), true);
  EXPECT_FALSE(r.launched);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(r.output.empty());
}

}  // namespace
