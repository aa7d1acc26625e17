// Building a table of contents on several threads: whatever the number of
// threads and of parts the mailbox is cut into, the records are the bytes
// one scan of the whole file gives, on mailboxes whose every likely cut
// lands somewhere awkward. Run under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "store/StoreTestSupport.h"
#include "store/TableBuilder.h"

namespace mirabox {
namespace {

// Pieces that put "From " and line ends where a cut at "\nFrom " could go
// wrong: inside a header, a body line that only looks like a separator,
// CRLF, long lines, empty bodies, headers that never end.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = {
      test::mboxMessage("a@x", "plain", "one line"),
      test::mboxMessage("b@x", "quoted", ">From the start of a body line\nFromage\nFrom\n"),
      "From c@x Mon Jan  1 00:00:00 2024\nSubject: header only, no empty line\n",
      "From d@x Mon Jan  1 00:00:00 2024\nSubject: a From line in the header\nFrom e@x Tue Jan  2 00:00:00 2024\n"
      "Subject: begins there\n\nbody\n",
      "From f@x Mon Jan  1 00:00:00 2024\r\nSubject: crlf\r\nStatus: RO\r\n\r\nbody\r\n\r\n",
      test::mboxMessage("g@x", "=?UTF-8?B?w6TDtsO8?= long " + std::string(300, 's'), std::string(5000, 'x') + "\n"),
      test::mboxMessage("h@x", "empty body", ""),
      "From i@x Mon Jan  1 00:00:00 2024\nSubject: no final line feed\n\nbody without one",
      test::mboxMessage("j@x", "status", "b\n", "Status: O\nX-Status: D\n"),
      "\n\n",
  };
  return all;
}

std::string mailbox(uint32_t seed, size_t count, bool leadingText) {
  std::mt19937 rng(seed);
  std::string text = leadingText ? "text before the first message\nFrom no line start\n" : "";
  for (size_t i = 0; i < count; ++i) {
    const std::string& piece = pieces()[rng() % (pieces().size() - 1)];
    // The piece without a final line feed only at the very end.
    if (piece.find("body without one") != std::string::npos && i + 1 < count) continue;
    text += piece;
    if (rng() % 7 == 0) text += pieces().back();
  }
  return text;
}

std::string records(const std::string& path, const TableBuilder::Plan& plan) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct stat st;
  ::fstat(fd, &st);
  std::string out, reason;
  EXPECT_TRUE(TableBuilder::build(fd, static_cast<uint64_t>(st.st_size), TableOfContents::k32Bit, plan, &out, &reason))
      << reason;
  ::close(fd);
  return out;
}

TEST(TableBuilderThreadsTest, AnyCutGivesTheRecordsOfOneScan) {
  std::string dir = test::freshDirectory("Builder.mbox");
  struct Case {
    uint32_t seed;
    size_t messages;
    bool leadingText;
  };
  const Case cases[] = {{1, 1, false}, {2, 3, true}, {3, 40, false}, {4, 200, true}, {5, 600, false}};
  const TableBuilder::Plan plans[] = {{2, 2}, {3, 7}, {4, 16}, {4, 64}, {8, 500}};
  for (const auto& c : cases) {
    std::string path = dir + "/mbox-" + std::to_string(c.seed);
    test::writeFile(path, mailbox(c.seed, c.messages, c.leadingText));
    std::string one = records(path, {1, 1});
    ASSERT_FALSE(one.empty()) << "case " << c.seed;
    for (const auto& plan : plans)
      EXPECT_EQ(records(path, plan), one)
          << "case " << c.seed << ", " << plan.threads << " threads, " << plan.parts << " parts";
  }
}

TEST(TableBuilderThreadsTest, AppendsAfterWhatIsThere) {
  std::string dir = test::freshDirectory("Append.mbox");
  std::string path = dir + "/mbox";
  test::writeFile(path, mailbox(9, 50, false));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  ::fstat(fd, &st);
  std::string out = "head", reason;
  ASSERT_TRUE(
      TableBuilder::build(fd, static_cast<uint64_t>(st.st_size), TableOfContents::k32Bit, {4, 9}, &out, &reason));
  ::close(fd);
  EXPECT_EQ(out, "head" + records(path, {1, 1}));
}

}  // namespace
}  // namespace mirabox
