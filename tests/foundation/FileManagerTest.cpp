// The file-manager helpers added for mail files: unique names beside an
// existing file, byte counts for display, and the opening of the program's
// own files and of mailbox files against links, FIFOs and directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ByteCountText.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

using tq::FileManager;

namespace {
void touch(const std::string& path) { close(open(path.c_str(), O_WRONLY | O_CREAT, 0600)); }
}  // namespace

TEST(FileManager, UniquePathWithPath) {
  std::string dir = mirabox::test::TestHome::installFreshHome();
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report.txt");
  touch(dir + "/report.txt");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report-1.txt");
  touch(dir + "/report-1.txt");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/report.txt"), dir + "/report-2.txt");
  touch(dir + "/notes");
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/notes"), dir + "/notes-1");
  // A dangling symbolic link is in the way too.
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (dir + "/link.gif").c_str()), 0);
  // A check that followed the link would find its destination missing and offer link.gif as free.
  EXPECT_EQ(FileManager::uniquePathWithPath(dir + "/link.gif"), dir + "/link-1.gif");
}

TEST(FileManager, StringForBytes) {
  // The pairs sit on both sides of each change of unit or precision; units are powers of 1024.
  // 102399 bytes are 99.999 KB and round to "100.0KB", while 102400 pass to megabytes as 0.0977,
  // shown as "0.098MB". From 100 MB and 100 GB on the fraction is cut off, not rounded: 1073741823
  // bytes give "1023MB", and UINT64_MAX gives 17179869183GB, one less than 2 to the 34th.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0.0KB"},
      {1536, "1.5KB"},
      {102399, "100.0KB"},
      {102400, "0.098MB"},
      {1048575, "1.000MB"},
      {1048576, "1.00MB"},
      {10485759, "10.00MB"},
      {10485760, "10.0MB"},
      {104857599, "100.0MB"},
      {104857600, "100MB"},
      {1073741823, "1023MB"},
      {1073741824, "1.00GB"},
      {10737418239ULL, "10.00GB"},
      {10737418240ULL, "10.0GB"},
      {107374182399ULL, "100.0GB"},
      {107374182400ULL, "100GB"},
      {UINT64_MAX, "17179869183GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(tq::ByteCountText::stringForBytes(n), text) << n;
}

TEST(FileManager, OwnFilesAndMailboxFilesOpenOnlyWhenTheyAreRegularFiles) {
  // Each case plants something at "file"; the links aim at scratch files
  // of the test, whose contents must not change.
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> plant;
    // The two differ only for a link to a regular file of the user's own: openOwnFile refuses
    // every link, while openMailboxFile follows that one.
    bool own, mailbox;  // opened by openOwnFile, by openMailboxFile
  };
  auto write = [](const std::string& path) { ASSERT_TRUE(FileManager::writeFileAtomically(path, "scratch", 0600)); };
  std::vector<Case> cases = {
      {"a regular file", [&](const std::string& d) { write(d + "/file"); }, true, true},
      {"a link to the user's own file",
       [&](const std::string& d) {
         write(d + "/target");
         ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/file").c_str()), 0);
       },
       false, true},
      {"a link to another user's file",
       [&](const std::string& d) {
         write(d + "/target");
         // Giving a file to another user needs privilege, so this case can only be set up when the
         // tests run as root.
         ASSERT_EQ(chown((d + "/target").c_str(), geteuid() + 4242, getegid()), 0);
         ASSERT_EQ(symlink((d + "/target").c_str(), (d + "/file").c_str()), 0);
       },
       false, false},
      {"a FIFO", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/file").c_str(), 0600), 0); }, false, false},
      {"a link to a FIFO",
       [](const std::string& d) {
         ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
         ASSERT_EQ(symlink((d + "/fifo").c_str(), (d + "/file").c_str()), 0);
       },
       false, false},
      {"a directory", [](const std::string& d) { ASSERT_EQ(mkdir((d + "/file").c_str(), 0700), 0); }, false, false},
  };
  for (const auto& c : cases) {
    // The third set of flags shows that permission to create doesn't loosen the rules for
    // something already there.
    for (int flags : {O_RDONLY, O_RDWR, O_RDWR | O_CREAT}) {
      std::string dir = mirabox::test::TestHome::installFreshHome();
      c.plant(dir);
      SCOPED_TRACE(std::string(c.what) + tq::stringWithFormat(" flags %o", flags));
      // Opening a FIFO for reading normally blocks until a writer appears, and none ever does
      // here. The clock turns such a wait into a failed check if the call comes back late.
      auto started = std::chrono::steady_clock::now();
      std::string reason;
      int own = FileManager::openOwnFile(dir + "/file", flags, 0600, &reason);
      EXPECT_EQ(own >= 0, c.own) << reason;
      if (own < 0) {
        EXPECT_NE(reason.find(dir + "/file"), std::string::npos) << reason;
      }
      if (own >= 0) {
        // Whatever the open does to avoid waiting on a FIFO, the descriptor handed out must be in
        // blocking mode, since its users expect plain reads and writes.
        EXPECT_EQ(fcntl(own, F_GETFL) & O_NONBLOCK, 0);
        close(own);
      }
      int mailbox = FileManager::openMailboxFile(dir + "/file", flags, 0600, &reason);
      EXPECT_EQ(mailbox >= 0, c.mailbox) << reason;
      if (mailbox >= 0) close(mailbox);
      // Nothing waited for a writer of a FIFO.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
      std::string text;
      // Only the cases that link to a regular file plant a target. For the others there is nothing
      // to compare.
      if (FileManager::fileExists(dir + "/target")) {
        ASSERT_TRUE(FileManager::readFile(dir + "/target", text));
        EXPECT_EQ(text, "scratch");
      }
    }
  }
}

TEST(FileManager, CreatingNeverFollowsADanglingLinkAndAtomicWritesReplaceALink) {
  std::string dir = mirabox::test::TestHome::installFreshHome();
  ASSERT_EQ(symlink((dir + "/made-through-link").c_str(), (dir + "/dangling").c_str()), 0);
  std::string reason;
  // A plain open with O_CREAT would follow the link and create the file it names. Both openers
  // must fail, and the link's destination must still be missing afterwards.
  EXPECT_LT(FileManager::openOwnFile(dir + "/dangling", O_RDWR | O_CREAT, 0600, &reason), 0);
  EXPECT_LT(FileManager::openMailboxFile(dir + "/dangling", O_RDWR | O_CREAT, 0600, &reason), 0);
  EXPECT_FALSE(FileManager::fileExists(dir + "/made-through-link"));
  int fd = FileManager::openMailboxFile(dir + "/new", O_RDWR | O_CREAT, 0600, &reason);
  ASSERT_GE(fd, 0) << reason;
  close(fd);
  EXPECT_TRUE(FileManager::attributes(dir + "/new", false)->isRegular);

  ASSERT_TRUE(FileManager::writeFileAtomically(dir + "/target", "scratch", 0644));
  ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/own").c_str()), 0);
  // The new contents arrive by replacing the name, so the link gives way to a regular file and the
  // old target keeps "scratch". The modes differ, 0644 on the target and 0600 here, to show which
  // one the new file takes.
  ASSERT_TRUE(FileManager::writeFileAtomically(dir + "/own", "new contents", 0600));
  std::string text;
  ASSERT_TRUE(FileManager::readFile(dir + "/target", text));
  EXPECT_EQ(text, "scratch");
  auto replaced = FileManager::attributes(dir + "/own", false);
  EXPECT_TRUE(replaced->isRegular);
  EXPECT_EQ(replaced->mode, 0600u);  // not the link target's mode
  EXPECT_FALSE(FileManager::readOwnFile(dir + "/dangling", text, &reason));
  // The reason has to name the link. A message that the file is missing would mislead, as
  // something does stand at that path.
  EXPECT_NE(reason.find("symbolic link"), std::string::npos) << reason;
}
