// "mirabox-cli inspect toc": the table printed exactly, the summary line,
// the check that changes nothing, and names that are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace mirabox {
namespace {

using test::runProgram;

// Takes a table of contents through its states on disk: missing, built, stale after the mailbox
// file grows, and rebuilt. The steps of the first test must keep their order, because later runs
// read the table that earlier ones left. The directory Projects/Invoices.mbox is called
// Projects/Invoices on the command line, and its messages lie in the file mbox inside it. The
// second test expects status 1 for a refused name or absent mailbox and 2 for wrong usage.
class InspectTocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _home = test::TestHome::installFreshHome();
    _box = _home + "/Mailboxes/Projects/Invoices.mbox";
    tq::FileManager::createDirectoryWithPath(_box);
    tq::FileManager::writeFileAtomically(
        _box + "/mbox",
        "From a@b Mon Jan  1 00:00:00 2024\nFrom: Ann <a@b>\nSubject: Hi\tthere\nDate: Mon, 1 Jan 2024 10:00:00 "
        "+0000\nStatus: RO\n\nbody\n\nFrom c@d Mon Jan  1 00:00:00 2024\nSubject: two\nX-Status: D\n\nx\n",
        0600);
  }
  test::RunResult cli(const std::vector<std::string>& args) {
    return runProgram(MIRABOX_CLI, args, {"HOME=" + _home, "TZ=UTC"});
  }
  std::string _home, _box;
};

TEST_F(InspectTocTest, ChecksBuildsAndPrintsTheTable) {
  auto check = cli({"inspect", "toc", "--check", "Projects/Invoices"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "missing\n");
  EXPECT_FALSE(tq::FileManager::fileExists(_box + "/TableOfContents"));  // --check writes nothing

  auto full = cli({"inspect", "toc", "Projects/Invoices"});
  ASSERT_EQ(full.status, 0) << full.err;
  struct stat st;
  ASSERT_EQ(::stat((_box + "/mbox").c_str(), &st), 0);
  // The first four columns are start, body start, end and length in bytes: the second message runs
  // from 123 to 185, so its length is 62. Without a Date its time is 0, and without a From field
  // its sender is empty, although the envelope line names c@d. R comes from "Status: RO", D from
  // "X-Status: D".
  EXPECT_EQ(full.out,
            tq::stringWithFormat("version 1 count 2 mtime %lld size 185\n", static_cast<long long>(st.st_mtime)) +
                // the record holds the subject as a list shows it: the tab is a space
                "0\t117\t123\t123\tR\t1704103200\tAnn <a@b>\tHi there\n"
                "123\t183\t185\t62\tD\t0\t\ttwo\n");
  EXPECT_EQ(cli({"inspect", "toc", "--check", "Projects/Invoices"}).status, 0);
  auto summary = cli({"inspect", "toc", "--summary", "Projects/Invoices"});
  EXPECT_EQ(summary.status, 0);
  EXPECT_EQ(summary.out, full.out.substr(0, full.out.find('\n') + 1));

  // Another program appends: the check says stale, the next look rebuilds.
  std::string text;
  tq::FileManager::readFile(_box + "/mbox", text);
  // The added envelope line follows "x" with no empty line between and still begins a third
  // message. The file grows from 185 to 224 bytes, so its size differs from the recorded one even
  // if both writes fall in the same second.
  tq::FileManager::writeFileAtomically(_box + "/mbox", text + "From e@f Mon Jan  1 00:00:00 2024\n\nnew\n", 0600);
  check = cli({"inspect", "toc", "--check", "Projects/Invoices"});
  EXPECT_EQ(check.status, 1);
  EXPECT_TRUE(tq::hasPrefix(check.out, "stale: ")) << check.out;
  auto rebuilt = cli({"inspect", "toc", "--summary", "Projects/Invoices"});
  EXPECT_TRUE(tq::hasPrefix(rebuilt.out, "version 1 count 3 ")) << rebuilt.out;
  auto again = cli({"inspect", "toc", "Projects/Invoices"});
  EXPECT_NE(again.out.find("\tR\t1704103200\t"), std::string::npos);  // the flags came across
  EXPECT_NE(again.out.find("\tD\t0\t\ttwo\n"), std::string::npos);
}

TEST_F(InspectTocTest, RefusesBadNamesAndMissingMailboxes) {
  for (const char* name : {"../Invoices", "Projects/../../x", "/etc/passwd"}) {
    auto r = cli({"inspect", "toc", name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("is not acceptable"), std::string::npos) << r.err;
  }
  auto missing = cli({"inspect", "toc", "Nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("There is no mailbox Nowhere"), std::string::npos);
  // Asking for an absent mailbox must not create it.
  EXPECT_FALSE(tq::FileManager::fileExists(_home + "/Mailboxes/Nowhere.mbox"));
  EXPECT_EQ(cli({"inspect", "toc"}).status, 2);
  EXPECT_EQ(cli({"inspect", "toc", "--summary", "--check", "Projects/Invoices"}).status, 2);
  EXPECT_EQ(cli({"inspect", "toc", "--bogus", "Projects/Invoices"}).status, 2);
}

}  // namespace
}  // namespace mirabox
