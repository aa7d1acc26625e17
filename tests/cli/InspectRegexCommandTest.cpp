// "mirabox-cli inspect regex": its exact output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestHome.h"

using mirabox::test::runProgram;

// Runs the program once per row of a table and compares the whole output and the status, so a
// missing newline fails too. Three more runs check the error text, the usage status 2 and a start
// beyond the text. A match prints its start and the offset one past its end.
TEST(InspectRegexCommand, OutputAndStatus) {
  mirabox::test::TestHome::installFreshHome();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  // On "ab" the first alternative that matches wins, giving 0 1 and not the longer 0 2. With
  // --start the offsets still count from the beginning of the text. After --registers, "1 1 3" is
  // group 1, the "aa" in "xaab".
  const std::vector<Case> cases = {
      {{"a\\|ab", "ab"}, "0 1\n", 0},
      {{"ab", "xxabyy"}, "2 4\n", 0},
      {{"zz", "xxabyy"}, "-1\n", 1},
      {{"\\(a\\|b\\)*c", std::string(20000, 'a')}, "-2\n", 1},
      {{"\\(a", "a"}, "-3\n", 1},
      {{"-i", "HELLO", "say hello"}, "4 9\n", 0},
      {{"--syntax", "0", "(a|b)+", "xab"}, "1 3\n", 0},
      {{"--backward", "a", "aXa"}, "2 3\n", 0},
      {{"--start", "1", "a", "aXa"}, "2 3\n", 0},
      {{"--registers", "\\(a*\\)\\(b\\)", "xaab"}, "1 4\n1 1 3\n2 3 4\n", 0},
      {{"--", "-x", "a-x"}, "1 3\n", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"inspect", "regex"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = runProgram(MIRABOX_CLI, args);
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
  }
  auto bad = runProgram(MIRABOX_CLI, {"inspect", "regex", "\\(a", "a"});
  EXPECT_NE(bad.err.find("Badly placed parenthesis"), std::string::npos) << bad.err;
  auto usage = runProgram(MIRABOX_CLI, {"inspect", "regex", "onlyone"});
  EXPECT_EQ(usage.status, 2);
  auto range = runProgram(MIRABOX_CLI, {"inspect", "regex", "--start", "9", "a", "abc"});
  EXPECT_EQ(range.status, 1);
  EXPECT_NE(range.err.find("Position (9) lies beyond the end of the search string (3 characters)"), std::string::npos);
}
