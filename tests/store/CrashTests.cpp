// A compaction killed with SIGKILL at every step of its writing, and at
// random moments, leaves the old mailbox or the new one whole: the mbox
// file is one of the two byte for byte, and the mailbox opens with the
// right messages and their flags.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>

#include <random>

#include "store/CachedBerkleyMessageRepository.h"
#include "store/MboxFile.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::readFile;
using test::writeFile;

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::flushNotifications();
    std::string original = test::freshDirectory("original.mbox");
    _oldMbox = makeMailbox(original);
    _oldToc = readFile(original + "/TableOfContents");
    struct stat st;
    ::stat((original + "/mbox").c_str(), &st);
    _oldTime = st.st_mtim;
    // The compaction done once without interruption, for the new file.
    std::string done = test::freshDirectory("done.mbox");
    copyOld(done);
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(done + "/mbox");
    ASSERT_FALSE(repo->lastLoadRebuilt());
    ASSERT_TRUE(repo->compact());
    _newMbox = readFile(done + "/mbox");
    ASSERT_NE(_newMbox, _oldMbox);
  }

  // 120 messages with attachments; every tenth marked deleted, every
  // third read (flags in the table only).
  static std::string makeMailbox(const std::string& dir) {
    std::string text;
    for (int i = 0; i < 120; ++i)
      text += test::mboxMessage("sender" + std::to_string(i) + "@example.org", "message " + std::to_string(i),
                                std::string(200 + (i * 37) % 3000, static_cast<char>('a' + i % 26)));
    writeFile(dir + "/mbox", text);
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(dir + "/mbox");
    for (size_t i = 0; i < repo->numberOfMessages(); ++i) {
      if (i % 10 == 4) repo->headerAtIndex(i)->setDeleted(true);
      if (i % 3 == 0) repo->headerAtIndex(i)->setRead(true);
    }
    test::flushNotifications();
    return text;
  }

  // Restores the old mailbox in dir and compacts it in a child that kills
  // itself at write step `step` (or is killed after `delay` microseconds).
  // Answers whether the child died rather than finishing.
  bool compactInChild(const std::string& dir, int step, int delay) {
    tq::FileManager::removeFile(dir);
    tq::FileManager::createDirectoryWithPath(dir);
    copyOld(dir);
    pid_t child = fork();
    if (child == 0) {
      int seen = 0;
      MboxFile::setFaultHook([&](const char*) {
        if (++seen == step) ::kill(getpid(), SIGKILL);
        return true;
      });
      auto repo = CachedBerkleyMessageRepository::repositoryWithPath(dir + "/mbox");
      _exit(repo->compact() ? 0 : 3);
    }
    if (delay > 0) {
      ::usleep(static_cast<useconds_t>(delay));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFSIGNALED(status);
  }

  // The mailbox in dir is the old one or the new one, whole, with flags.
  void expectWhole(const std::string& dir, const std::string& when) {
    std::string mbox = readFile(dir + "/mbox");
    bool isOld = mbox == _oldMbox, isNew = mbox == _newMbox;
    ASSERT_TRUE(isOld || isNew) << when << ": the mailbox is neither the old nor the new one (" << mbox.size()
                                << " bytes)";
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(dir + "/mbox");
    ASSERT_EQ(repo->numberOfMessages(), isOld ? 120u : 108u) << when;
    for (size_t i = 0; i < repo->numberOfMessages(); ++i) {
      auto header = repo->headerAtIndex(i);
      std::string subject = header->subject().value_or("");
      int n = std::stoi(subject.substr(8));
      EXPECT_EQ(header->isRead(), n % 3 == 0) << when << " " << subject;
      EXPECT_EQ(header->isDeleted(), n % 10 == 4) << when << " " << subject;
    }
    EXPECT_FALSE(CachedBerkleyMessageRepository::tableOfContentsProblem(dir + "/mbox")) << when;
    auto entries = tq::FileManager::directoryContents(dir).value_or(std::vector<std::string>{});
    EXPECT_EQ(entries, (std::vector<std::string>{"TableOfContents", "mbox"})) << when;  // nothing left behind
  }

  // The old mailbox and its table in dir, the file with the modification
  // time its table recorded (a copy made a second later would be stale).
  void copyOld(const std::string& dir) {
    writeFile(dir + "/mbox", _oldMbox);
    writeFile(dir + "/TableOfContents", _oldToc);
    struct timespec times[2] = {_oldTime, _oldTime};
    ::utimensat(AT_FDCWD, (dir + "/mbox").c_str(), times, 0);
  }

  std::string _oldMbox, _newMbox, _oldToc;
  struct timespec _oldTime {};
};

TEST_F(CrashTest, AKillAtAnyStepLeavesTheOldOrTheNewMailbox) {
  std::string dir = test::freshDirectory("crash.mbox");
  int step = 1;
  int killed = 0;
  for (; step < 400; ++step) {
    if (!compactInChild(dir, step, 0)) break;  // finished: every step has been tried
    ++killed;
    expectWhole(dir, "killed at step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(killed, 20);  // one piece per kept run of messages, plus the file and table steps
  expectWhole(dir, "not killed");
  EXPECT_EQ(readFile(dir + "/mbox"), _newMbox);
}

TEST_F(CrashTest, AKillAtARandomMomentLeavesTheOldOrTheNewMailbox) {
  std::string dir = test::freshDirectory("random.mbox");
  std::mt19937 rng(20240101);
  for (int round = 0; round < 25; ++round) {
    int delay = 1 + static_cast<int>(rng() % 20000);
    compactInChild(dir, 0, delay);
    expectWhole(dir, "killed after " + std::to_string(delay) + " microseconds");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace mirabox
