// TQLockFile between processes: a lock held by another process (a forked
// child), Debian's dotlockfile both ways, fcntl locks of other mail
// programs, forced locks, stale locks of dead processes, and the registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQLockFile.h"
#include "foundation/TQMutableFile.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

using tq::TQLockFile;

namespace {

constexpr const char* kDotlockfile = "/usr/bin/dotlockfile";

// A forked child that runs `setup`, reports its answer and then waits to be
// told to finish (running `teardown`) or is killed.
class Child {
 public:
  Child(std::function<bool()> setup, std::function<void()> teardown = {}) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) abort();
    _pid = fork();
    if (_pid == 0) {
      close(up[0]);
      close(down[1]);
      char answer = setup() ? '1' : '0';
      if (write(up[1], &answer, 1) != 1) _exit(3);
      char go;
      if (read(down[0], &go, 1) == 1 && teardown) teardown();
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    _toChild = down[1];
    char answer = 0;
    _setupOK = read(up[0], &answer, 1) == 1 && answer == '1';
    close(up[0]);
  }
  ~Child() { finish(); }
  pid_t pid() const { return _pid; }
  bool setupOK() const { return _setupOK; }
  void finish() {
    if (_toChild < 0) return;
    char go = 'g';
    (void)!write(_toChild, &go, 1);
    close(_toChild);
    _toChild = -1;
    int status;
    waitpid(_pid, &status, 0);
  }
  void kill() {
    ::kill(_pid, SIGKILL);
    close(_toChild);
    _toChild = -1;
    int status;
    waitpid(_pid, &status, 0);
  }

 private:
  pid_t _pid = -1;
  int _toChild = -1;
  bool _setupOK = false;
};

std::string ourContents() {
  return tq::ProcessInfo::hostName() + "," + tq::ProcessInfo::fullUserName() + "," + std::to_string(getpid());
}

class TQLockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = mirabox::test::TestHome::installFreshHome();
    _box = _dir + "/box";
    writeFile(_box, "From a\n");
  }

  static void writeFile(const std::string& path, const std::string& contents) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
  }
  static std::string contentsOf(const std::string& path) {
    std::string s;
    if (!tq::FileManager::readFile(path, s)) return "<none>";
    return s;
  }
  static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  // Another program's fcntl lock attempt on the file, from a fresh process.
  static bool otherProcessCanFcntlLock(const std::string& path) {
    Child c([&] {
      int fd = open(path.c_str(), O_RDWR);
      struct flock fl;
      memset(&fl, 0, sizeof fl);
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
    });
    return c.setupOK();
  }
  static int run(const std::vector<std::string>& args) { return mirabox::test::runProgram(kDotlockfile, args).status; }

  std::string _dir, _box;
};

}  // namespace

TEST_F(TQLockFileTest, DefaultsAreRegistered) {
  TQLockFile lock(_box);
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  EXPECT_EQ(defaults.stringForKey("LockFileTimeout"), "1000000");
  EXPECT_EQ(defaults.stringForKey("LockFileRetries"), "60");
  EXPECT_EQ(lock.timeout(), 1000000u);
  EXPECT_EQ(lock.retryAttempts(), 60u);
  defaults.setObject(tq::PlistValue("3"), "LockFileRetries");
  EXPECT_EQ(TQLockFile(_box).retryAttempts(), 3u);
  defaults.removeObjectForKey("LockFileRetries");
}

TEST_F(TQLockFileTest, LockingAndUnlocking) {
  TQLockFile lock(_box);
  EXPECT_EQ(lock.lockFilePath(), _box + ".lock");
  EXPECT_EQ(lock.file(), _box + ".lock");
  EXPECT_FALSE(lock.hasLock());
  EXPECT_FALSE(lock.unlock());  // nothing held
  mode_t old = umask(022);
  ASSERT_TRUE(lock.lock());
  umask(old);
  EXPECT_TRUE(lock.hasLock());
  EXPECT_EQ(contentsOf(_box + ".lock"), ourContents());
  struct stat st;
  ASSERT_EQ(stat((_box + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the mask
  EXPECT_EQ(lock.lockingHost(), tq::ProcessInfo::hostName());
  EXPECT_EQ(lock.lockingUser(), tq::ProcessInfo::fullUserName());
  EXPECT_EQ(lock.lockingProcess(), getpid());

  // The holder locking again succeeds at once, even with no attempts left.
  lock.setRetryAttempts(0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(lock.lock());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));

  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.hasLock());
  EXPECT_FALSE(exists(_box + ".lock"));

  // No path: locking and unlocking succeed and do nothing.
  TQLockFile none;
  EXPECT_TRUE(none.lock());
  EXPECT_TRUE(none.unlock());

  // Changing the path releases the lock.
  ASSERT_TRUE(lock.lockWithForce(true));
  lock.setLockFilePath(_dir + "/other.lock");
  EXPECT_FALSE(exists(_box + ".lock"));
  EXPECT_EQ(lock.lockFilePath(), _dir + "/other.lock");
}

TEST_F(TQLockFileTest, ALockHeldByAnotherProcessWins) {
  Child holder([&] {
    TQLockFile* l = new TQLockFile(_box);  // kept until the child exits
    l->setRetryAttempts(1);
    return l->lock();
  });
  ASSERT_TRUE(holder.setupOK());
  std::string theirs = tq::ProcessInfo::hostName() + "," + tq::ProcessInfo::fullUserName() + "," +
                       std::to_string(holder.pid());
  ASSERT_EQ(contentsOf(_box + ".lock"), theirs);

  TQLockFile lock(_box);
  lock.setRetryAttempts(3);
  lock.setTimeout(1000);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.lock());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::microseconds(2000));  // two pauses
  EXPECT_LT(took, std::chrono::milliseconds(500));
  EXPECT_FALSE(lock.hasLock());
  EXPECT_EQ(contentsOf(_box + ".lock"), theirs);  // the holder's file is untouched
  EXPECT_EQ(lock.lockingProcess(), holder.pid());

  // Also kept out by the holder's fcntl lock on the mailbox itself.
  EXPECT_FALSE(otherProcessCanFcntlLock(_box));

  // Zero attempts never lock without force.
  lock.setRetryAttempts(0);
  EXPECT_FALSE(lock.lock());

  // Its holder is alive, so its lock is not taken over; once it is gone, it is.
  holder.kill();
  EXPECT_EQ(contentsOf(_box + ".lock"), theirs);
  lock.setRetryAttempts(1);
  EXPECT_TRUE(lock.lock());
  EXPECT_EQ(contentsOf(_box + ".lock"), ourContents());
  EXPECT_TRUE(lock.unlock());
}

TEST_F(TQLockFileTest, StaleLocksOnlyOfDeadProcessesOnThisHost) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  int status;
  waitpid(dead, &status, 0);
  std::string host = tq::ProcessInfo::hostName();
  struct Case {
    std::string contents;
    bool takenOver;
  };
  const std::vector<Case> cases = {
      {host + ",Someone," + std::to_string(dead), true},
      {"elsewhere.example," + tq::ProcessInfo::fullUserName() + "," + std::to_string(dead), false},
      {host + ",Someone,1", false},  // alive
      {host + ",Someone," + std::to_string(getppid()), false},
      {host + "," + std::to_string(dead), false},  // two fields: unreadable
      {"0\n", false},                              // liblockfile's own form
  };
  for (const auto& c : cases) {
    writeFile(_box + ".lock", c.contents);
    TQLockFile lock(_box);
    lock.setRetryAttempts(2);
    lock.setTimeout(100);
    EXPECT_EQ(lock.lock(), c.takenOver) << c.contents;
    EXPECT_EQ(contentsOf(_box + ".lock"), c.takenOver ? ourContents() : c.contents) << c.contents;
    lock.unlock();
    unlink((_box + ".lock").c_str());
  }
  // Nothing is left beside the lock file.
  auto names = tq::FileManager::directoryContents(_dir);
  for (const auto& n : *names) EXPECT_EQ(n.find("stale"), std::string::npos) << n;
}

TEST_F(TQLockFileTest, ForcedLocksAndForeignContents) {
  writeFile(_box + ".lock", "otherhost,Some One,1");
  TQLockFile lock(_box);
  lock.setRetryAttempts(1);
  EXPECT_EQ(lock.lockingHost(), "otherhost");
  EXPECT_EQ(lock.lockingUser(), "Some One");
  EXPECT_EQ(lock.lockingProcess(), 1);
  EXPECT_FALSE(lock.lock());
  ASSERT_TRUE(lock.lockWithForce(true));
  EXPECT_EQ(contentsOf(_box + ".lock"), ourContents());

  // Forced with no attempts at all.
  lock.unlock();
  writeFile(_box + ".lock", "otherhost,Some One,1");
  lock.setRetryAttempts(0);
  EXPECT_TRUE(lock.lockWithForce(true));
  EXPECT_EQ(contentsOf(_box + ".lock"), ourContents());

  // Someone else forced it away from us: unlock leaves their file in place.
  writeFile(_dir + "/theirs", "otherhost,Some One,1");
  rename((_dir + "/theirs").c_str(), (_box + ".lock").c_str());
  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.hasLock());
  EXPECT_EQ(contentsOf(_box + ".lock"), "otherhost,Some One,1");

  // Unreadable field counts: a comma in the user name makes four fields.
  for (const char* text : {"host,user", "host,Doe, John,12", ""}) {
    writeFile(_box + ".lock", text);
    EXPECT_EQ(lock.lockingHost(), "?") << text;
    EXPECT_EQ(lock.lockingUser(), "?") << text;
    EXPECT_EQ(lock.lockingProcess(), -1) << text;
  }
}

TEST_F(TQLockFileTest, NeverFollowsASymbolicLink) {
  std::string target = _dir + "/elsewhere";
  ASSERT_EQ(symlink(target.c_str(), (_box + ".lock").c_str()), 0);
  TQLockFile lock(_box);
  lock.setRetryAttempts(1);
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(exists(target));
}

TEST_F(TQLockFileTest, FcntlLocksOfOtherProgramsExcludeUs) {
  // Another program holds only an fcntl lock on the mailbox.
  Child other([&] {
    int fd = open(_box.c_str(), O_RDWR);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0;
  });
  ASSERT_TRUE(other.setupOK());
  TQLockFile lock(_box);
  lock.setRetryAttempts(2);
  lock.setTimeout(1000);
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(exists(_box + ".lock"));  // our lock file is not left behind
  other.finish();
  ASSERT_TRUE(lock.lock());

  // Ours keeps them out, also across an atomic rewrite of the mailbox, and
  // closing another descriptor of the file here does not drop it.
  EXPECT_FALSE(otherProcessCanFcntlLock(_box));
  {
    auto m = tq::TQMutableFile::fileWithPath(_box);
    m->replaceBytesInRangeWithString(tq::TQRange{0, 4}, "Received");
  }
  EXPECT_EQ(contentsOf(_box), "Received a\n");
  EXPECT_FALSE(otherProcessCanFcntlLock(_box));
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(otherProcessCanFcntlLock(_box));
}

TEST_F(TQLockFileTest, DotlockfileAndWeRespectEachOther) {
  if (access(kDotlockfile, X_OK) != 0) GTEST_SKIP() << "dotlockfile (liblockfile-bin) is not installed";
  ASSERT_EQ(run({"-l", "-r", "0", _box + ".lock"}), 0);
  TQLockFile lock(_box);
  lock.setRetryAttempts(2);
  lock.setTimeout(1000);
  EXPECT_FALSE(lock.lock());
  EXPECT_EQ(contentsOf(_box + ".lock"), "0\n");
  ASSERT_EQ(run({"-u", _box + ".lock"}), 0);

  ASSERT_TRUE(lock.lock());
  EXPECT_NE(run({"-l", "-r", "0", _box + ".lock"}), 0);
  EXPECT_NE(run({"-l", "-r", "0", "-p", _box + ".lock"}), 0);  // our pid is alive
  EXPECT_EQ(contentsOf(_box + ".lock"), ourContents());
  EXPECT_TRUE(lock.unlock());
  EXPECT_EQ(run({"-l", "-r", "0", _box + ".lock"}), 0);
  EXPECT_EQ(run({"-u", _box + ".lock"}), 0);
}

TEST_F(TQLockFileTest, TheRegistryReleasesEveryLock) {
  auto a = TQLockFile::lockWithPath(_dir + "/a");
  auto b = TQLockFile::lockWithPath(_dir + "/b");
  ASSERT_TRUE(a->lock());
  ASSERT_TRUE(b->lock());
  TQLockFile::unlockAll();
  EXPECT_FALSE(a->hasLock());
  EXPECT_FALSE(b->hasLock());
  EXPECT_FALSE(exists(_dir + "/a.lock"));
  EXPECT_FALSE(exists(_dir + "/b.lock"));

  // A lock that goes away is released.
  ASSERT_TRUE(a->lock());
  a.reset();
  EXPECT_FALSE(exists(_dir + "/a.lock"));
}
