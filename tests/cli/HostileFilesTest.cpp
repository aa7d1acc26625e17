// The commands against files that are not what the program left there: a
// file where a directory belongs, a directory, FIFO or foreign link where a
// mailbox file belongs, symbolic links planted at the program's own files,
// a sparse table of contents of many gigabytes, a table whose inner
// boundaries were shifted. Every link aims at a scratch file of the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

namespace {

using mirabox::test::RunResult;

// Three messages in mbox form, a blank line before each later "From " line. Tests look for the
// last subject, "three", as proof that the whole mailbox was listed; "two" is the one that gets
// deleted.
const char* kThreeMessages =
    "From a@x Thu Dec 31 04:24:21 2026\nFrom: a@example.org\nSubject: one\n\nfirst body\n\n"
    "From b@x Thu Dec 31 04:25:21 2026\nFrom: b@example.org\nSubject: two\n\nsecond body\n\n"
    "From c@x Thu Dec 31 04:26:21 2026\nFrom: c@example.org\nSubject: three\n\nthird body\n";

// Compared byte for byte after a command has run, so a single write through a planted link shows.
const char* kScratch = "scratch target: must stay as it is\n";

// Gives each test a home directory of its own, runs the command line program in it as a child
// process, and judges by exit status, output and the files left behind. The members are public
// because the plant functions of the first test are lambdas that reach them through a
// HostileFilesTest reference.
class HostileFilesTest : public ::testing::Test {
 public:
  // GoogleTest calls this before each test, and the table-driven tests call it again for each
  // case, so one case's planted files do not meet the next. The mailbox directory is only named
  // here, not created: some cases need something else at that path.
  void SetUp() override {
    _home = mirabox::test::TestHome::installFreshHome();
    _box = _home + "/Mailboxes/Active.mbox";
    _scratch = _home + "/scratch";
    tq::FileManager::createDirectoryWithPath(_scratch);
    tq::FileManager::createDirectoryWithPath(_home + "/spool");
  }
  // Bounded: a command that blocks is killed (status 137).
  RunResult cli(std::vector<std::string> args) {
    // SIGKILL cannot be caught or ignored, so even a stuck program ends after 30 seconds. The
    // status is then 128 + 9 = 137, which matches neither the 0 nor the 1 that the tests expect.
    std::vector<std::string> all = {"-s", "KILL", "30", MIRABOX_CLI, "-MailDirectory", _home + "/spool"};
    all.insert(all.end(), args.begin(), args.end());
    return mirabox::test::runProgram("/usr/bin/timeout", all, {"HOME=" + _home, "TZ=UTC"});
  }
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning a
  // string cannot do.
  std::string scratchFile(const std::string& name) {
    std::string path = _scratch + "/" + name;
    EXPECT_TRUE(tq::FileManager::writeFileAtomically(path, kScratch, 0600));
    return path;
  }
  std::string contents(const std::string& path) {
    std::string text;
    tq::FileManager::readFile(path, text);
    return text;
  }
  // A failing ASSERT in here leaves only this helper; the calling test carries on.
  void writeActive(const std::string& text) {
    tq::FileManager::createDirectoryWithPath(_box);
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(_box + "/mbox", text, 0600));
  }
  std::string _home, _box, _scratch;
};

TEST_F(HostileFilesTest, AMailboxPathThatIsNotWhatItShouldBeIsAClearErrorNamingIt) {
  struct Case {
    const char* what;
    std::function<void(HostileFilesTest&)> plant;
    std::string named;  // relative to the home directory
  };
  std::vector<Case> cases = {
      {"the mailbox directory is a file",
       [](HostileFilesTest& t) { tq::FileManager::writeFileAtomically(t._home + "/Mailboxes", "x", 0600); },
       "/Mailboxes"},
      {"Active.mbox is a file",
       [](HostileFilesTest& t) {
         tq::FileManager::createDirectoryWithPath(t._home + "/Mailboxes");
         tq::FileManager::writeFileAtomically(t._box, "x", 0600);
       },
       "/Mailboxes/Active.mbox"},
      {"the mailbox file is a directory",
       [](HostileFilesTest& t) { tq::FileManager::createDirectoryWithPath(t._box + "/mbox"); },
       "/Mailboxes/Active.mbox/mbox"},
      {"the mailbox file is a FIFO",
       [](HostileFilesTest& t) {
         // mkfifo creates no parent directories, so the mailbox directory must come first. A plain
         // open of a FIFO for reading waits for a writer, and none ever comes here; the time limit
         // turns such a wait into a failure.
         tq::FileManager::createDirectoryWithPath(t._box);
         ASSERT_EQ(mkfifo((t._box + "/mbox").c_str(), 0600), 0);
       },
       "/Mailboxes/Active.mbox/mbox"},
      {"the mailbox file links to a directory",
       [](HostileFilesTest& t) {
         tq::FileManager::createDirectoryWithPath(t._box);
         ASSERT_EQ(symlink(t._scratch.c_str(), (t._box + "/mbox").c_str()), 0);
       },
       "/Mailboxes/Active.mbox/mbox"},
      {"the mailbox file links to a FIFO",
       [](HostileFilesTest& t) {
         tq::FileManager::createDirectoryWithPath(t._box);
         ASSERT_EQ(mkfifo((t._scratch + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((t._scratch + "/fifo").c_str(), (t._box + "/mbox").c_str()), 0);
       },
       "/Mailboxes/Active.mbox/mbox"},
      {"the mailbox file links to another user's file",
       [](HostileFilesTest& t) {
         tq::FileManager::createDirectoryWithPath(t._box);
         std::string target = t.scratchFile("foreign");
         // Giving a file to another user needs root's rights. Run as root (user 0), the file then
         // belongs to user 4242; the sum differs from the running user whoever that is.
         ASSERT_EQ(chown(target.c_str(), geteuid() + 4242, getegid()), 0);
         ASSERT_EQ(symlink(target.c_str(), (t._box + "/mbox").c_str()), 0);
       },
       "/Mailboxes/Active.mbox/mbox"},
  };
  std::vector<std::vector<std::string>> commands = {{"list"}, {"show", "1"}, {"mailboxes"}, {"fetch"}};
  for (const auto& c : cases) {
    // Once per case, not per command: the four commands meet the same obstacle in turn, so an
    // earlier one must leave it in place for the later ones to fail on it too.
    SetUp();
    c.plant(*this);
    for (const auto& command : commands) {
      auto r = cli(command);
      SCOPED_TRACE(std::string(c.what) + ": " + command[0]);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(_home + c.named), std::string::npos) << r.err;
    }
    // Only the case of another user's file creates this one; the other cases skip the check.
    if (tq::FileManager::fileExists(_scratch + "/foreign")) {
      EXPECT_EQ(contents(_scratch + "/foreign"), kScratch);
    }
  }
}

TEST_F(HostileFilesTest, LinksAtTheProgramsOwnFilesAreNeverWrittenThrough) {
  struct Case {
    const char* what;
    std::string file;  // relative to the home directory
    std::vector<std::string> command;
    bool mayFail;  // a link left alone and reported, instead of replaced
  };
  std::vector<Case> cases = {
      {"table of contents", "/Mailboxes/Active.mbox/TableOfContents", {"list"}, false},
      {"host list", "/.AppInfo/Mirabox/MiraboxRemoteHosts", {"hosts", "add", "localhost", "joe", "POP3"}, true},
      {"defaults", "/.AppInfo/Mirabox/Defaults.plist", {"defaults", "write", "SomeKey", "value"}, false},
  };
  for (const auto& c : cases) {
    SetUp();
    writeActive(kThreeMessages);
    std::string target = scratchFile("target");
    std::string link = _home + c.file;
    // symlink needs an existing parent. For the table of contents writeActive has already made it;
    // the other two files lie in a directory that is created here.
    tq::FileManager::createDirectoryWithPath(tq::deletingLastPathComponent(link));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    auto r = cli(c.command);
    SCOPED_TRACE(c.what);
    // Holds for both outcomes below, whether the link was replaced or left alone.
    EXPECT_EQ(contents(target), kScratch);
    // Looks at the link itself. Followed, it would report the regular scratch file, and a
    // surviving link would pass for a replaced one.
    auto now = tq::FileManager::attributes(link, /*traverseLink=*/false);
    ASSERT_TRUE(now);
    if (now->isSymbolicLink) {
      EXPECT_TRUE(c.mayFail);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(link), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(now->isRegular);
    }
  }
}

TEST_F(HostileFilesTest, AMailboxFileLinkedToTheUsersOwnFileKeepsWorking) {
  tq::FileManager::createDirectoryWithPath(_box);
  std::string target = _scratch + "/own.mbox";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(target, kThreeMessages, 0600));
  ASSERT_EQ(symlink(target.c_str(), (_box + "/mbox").c_str()), 0);
  auto r = cli({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("three"), std::string::npos) << r.out;
  ASSERT_EQ(cli({"delete", "2"}).status, 0);
  r = cli({"compact"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The link stays a link; its target holds the compacted mailbox.
  EXPECT_TRUE(tq::FileManager::attributes(_box + "/mbox", false)->isSymbolicLink);
  // An empty or unreadable target would pass this check too; the next one, for the third subject,
  // rules that out.
  EXPECT_EQ(contents(target).find("Subject: two"), std::string::npos);
  EXPECT_NE(contents(target).find("Subject: three"), std::string::npos);
}

TEST_F(HostileFilesTest, ATableOfContentsThatIsNotARegularFileIsRefusedNotWaitedOn) {
  struct Case {
    const char* what;
    std::function<void(const std::string& toc, const std::string& scratch)> plant;
    const char* reason;  // in the check's output
    bool replaced;       // a regular file takes its place
  } cases[] = {
      {"a FIFO", [](const std::string& toc, const std::string&) { ASSERT_EQ(mkfifo(toc.c_str(), 0600), 0); },
       "is a FIFO, not a regular file", true},
      {"a link to a FIFO",
       [](const std::string& toc, const std::string& scratch) {
         ASSERT_EQ(mkfifo((scratch + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((scratch + "/fifo").c_str(), toc.c_str()), 0);
       },
       "is a symbolic link", true},
      {"a directory", [](const std::string& toc, const std::string&) { ASSERT_EQ(mkdir(toc.c_str(), 0700), 0); },
       "is a directory", false},
  };
  for (const auto& c : cases) {
    SetUp();
    writeActive(kThreeMessages);
    std::string toc = _box + "/TableOfContents";
    c.plant(toc, _scratch);
    SCOPED_TRACE(c.what);
    // Must run before the list command, which puts a regular file in place of the FIFO or link.
    auto check = cli({"inspect", "toc", "--check", "Active"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(tq::hasPrefix(check.out, "unreadable: " + toc + " ")) << check.out;
    EXPECT_NE(check.out.find(c.reason), std::string::npos) << check.out;
    auto r = cli({"list"});
    // The listing succeeds even where a directory keeps the table from being replaced.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("three"), std::string::npos) << r.out;
    EXPECT_EQ(tq::FileManager::attributes(toc, false)->isRegular, c.replaced);
    EXPECT_EQ(cli({"inspect", "toc", "--check", "Active"}).status, c.replaced ? 0 : 1);
  }
}

TEST_F(HostileFilesTest, ASparseTableLargerThanItsRecordsIsRebuiltWithoutReadingIt) {
  for (uint64_t gigabytes : {6ull, 64ull}) {
    SetUp();
    writeActive(kThreeMessages);
    ASSERT_EQ(cli({"list"}).status, 0);  // a good table first
    std::string toc = _box + "/TableOfContents";
    struct stat before;
    ASSERT_EQ(stat(toc.c_str(), &before), 0);
    // Extends the file with a hole that reads as zeros. 6 << 30 is 6442450944 bytes, beyond 32
    // bits, hence the 64-bit loop variable.
    ASSERT_EQ(truncate(toc.c_str(), static_cast<off_t>(gigabytes << 30)), 0);
    SCOPED_TRACE(gigabytes);
    auto check = cli({"inspect", "toc", "--check", "Active"});
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(tq::hasPrefix(check.out, "damaged: the table holds more than its 3 records")) << check.out;

    auto started = std::chrono::steady_clock::now();
    auto r = cli({"list"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("three"), std::string::npos) << r.out;
    // Below the 30 seconds after which the command would be killed, so a slow run fails here on
    // its own.
    EXPECT_LT(seconds, 20.0);
    // The largest child so far (this one included) stayed far below the table's size.
    struct rusage usage;
    // The program is a grandchild, started through timeout, and counts because timeout waited for
    // it. The figure is the largest single process, not a sum.
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024);  // kilobytes: under 1 GB
    struct stat after;
    ASSERT_EQ(stat(toc.c_str(), &after), 0);
    // Back to the size of the good table: the rebuild also dropped the added tail.
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(cli({"inspect", "toc", "--check", "Active"}).status, 0);
    EXPECT_EQ(cli({"list"}).status, 0);
  }
}

TEST_F(HostileFilesTest, ATableWithShiftedInnerBoundariesIsDamagedAndRebuilt) {
  writeActive(kThreeMessages);
  ASSERT_EQ(cli({"list"}).status, 0);
  std::string toc = _box + "/TableOfContents";
  // The 32-bit layout: header 12 bytes, records of 200; the end of record
  // 1 (offset 12 in the record) and the start of record 2 (offset 4) move
  // together by 10 bytes, so the chain of records still holds.
  int fd = open(toc.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Adds 10 to a little-endian 32-bit number in place: 250, stored as FA 00 00 00, becomes 260,
  // stored as 04 01 00 00. The cast keeps a top byte of 128 or more from overflowing a signed int.
  auto shift = [&](off_t at) {
    unsigned char b[4];
    ASSERT_EQ(pread(fd, b, 4, at), 4);
    uint32_t v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    v += 10;
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    ASSERT_EQ(pwrite(fd, b, 4, at), 4);
  };
  // Records count from 0, so record 1 is the second message. The two fields lie at 12 + 200 + 12 =
  // 224 and 12 + 400 + 4 = 416.
  shift(12 + 200 * 1 + 12);
  shift(12 + 200 * 2 + 4);
  close(fd);
  auto check = cli({"inspect", "toc", "--check", "Active"});
  EXPECT_EQ(check.status, 1);
  // Ten bytes on, past "From c@x T", the third message would begin with "hu Dec 31", which is no
  // separator line.
  EXPECT_EQ(check.out, "damaged: record 2 does not start a \"From \" line\n");

  auto r = cli({"show", "--raw", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tq::hasPrefix(r.out, "From b@x")) << r.out;
  // With the shifted end, message 2 would run on into the first ten bytes of the third, "From c@x
  // T".
  EXPECT_EQ(r.out.find("From c@x"), std::string::npos) << r.out;
  EXPECT_EQ(cli({"inspect", "toc", "--check", "Active"}).status, 0);
}

}  // namespace
