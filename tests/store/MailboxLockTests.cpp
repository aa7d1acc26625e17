// The mailbox lock between processes: what another program holds keeps a
// reader or writer out for the bounded wait (and the file untouched), what
// a gone process left is taken over, what we hold keeps others out, and
// uses within this process are counted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>

#include "foundation/PlistValue.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "store/CachedBerkleyMessageRepository.h"
#include "store/MailboxLock.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::exists;
using test::readFile;
using test::writeFile;

// A child process that holds something until it is killed.
class Holder {
 public:
  // setup runs in the child before it reports ready; it must not use the
  // library (only system calls).
  template <typename F>
  explicit Holder(F setup) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    _pid = ::fork();
    if (_pid == 0) {
      ::close(fds[0]);
      setup();
      char c = 'r';
      if (::write(fds[1], &c, 1) != 1) _exit(2);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    char c;
    _ready = ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
  }
  ~Holder() { stop(); }
  void stop() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  pid_t pid() const { return _pid; }
  bool ready() const { return _ready; }

 private:
  pid_t _pid = -1;
  bool _ready = false;
};

pid_t goneProcess() {
  pid_t child = ::fork();
  if (child == 0) _exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

bool fcntlLockIsFree(const std::string& path) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    _exit(fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class MailboxLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::flushNotifications();
    _dir = test::freshDirectory("Work.mbox");
    _path = _dir + "/mbox";
    writeFile(_path, test::mboxMessage("a@x", "one", "body"));
    setTimeout("0.3");
  }
  void TearDown() override {
    tq::TQUserDefaults::standardUserDefaults().removeObjectForKey(MailboxLock::kTimeoutKey);
    test::flushNotifications();
  }
  void setTimeout(const char* seconds) {
    tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(seconds), MailboxLock::kTimeoutKey);
  }
  std::string lockFile() const { return _dir + "/.lock"; }
  std::string dotlock() const { return _path + ".lock"; }

  std::string _dir, _path;
};

TEST_F(MailboxLockTest, WhatAnotherProgramHoldsKeepsReadersAndWritersOutForTheWaitOnly) {
  std::string host = tq::ProcessInfo::hostName();
  struct Case {
    const char* what;
    std::function<void(const std::string& mbox, const std::string& lockFile, const std::string& dotlock)> hold;
    std::string expected;  // in the reason; "PID" stands for the holder's process id
  };
  std::vector<Case> cases = {
      {"another Mirabox's lock file",
       [host](const std::string&, const std::string& lock, const std::string&) {
         std::string text = host + ",Someone Else," + std::to_string(getpid());
         int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
         ::close(fd);
       },
       "is in use by process PID (Someone Else on host " + host + ")"},
      {"an fcntl lock on the mailbox file",
       [](const std::string& mbox, const std::string&, const std::string&) {
         int fd = ::open(mbox.c_str(), O_RDWR);
         struct flock fl {};
         fl.l_type = F_WRLCK;
         fl.l_whence = SEEK_SET;
         if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) _exit(3);
       },
       "is locked by another mail program (process PID)"},
      {"a dotlock naming a live process",
       [](const std::string&, const std::string&, const std::string& dot) {
         std::string text = std::to_string(getpid()) + "\n";
         int fd = ::open(dot.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
         ::close(fd);
       },
       "is locked by another mail program (its lock file "},
      {"a fresh dotlock naming nobody (as mutt makes it)",
       [](const std::string&, const std::string&, const std::string& dot) {
         int fd = ::open(dot.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0) _exit(3);
         ::close(fd);
       },
       "is locked by another mail program (its lock file "},
  };
  std::string before = readFile(_path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Holder holder([&] { c.hold(_path, lockFile(), dotlock()); });
    ASSERT_TRUE(holder.ready());
    std::string expected = c.expected;
    tq::replaceAll(expected, "PID", std::to_string(holder.pid()));

    auto started = std::chrono::steady_clock::now();
    std::string why;
    EXPECT_FALSE(MailboxLock::Hold::tryHold(_path, &why));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NE(why.find(expected), std::string::npos) << why;
    EXPECT_NE(why.find("MailboxLockTimeout"), std::string::npos) << why;
    // The wait is the setting's, and bounded (generously, for loaded machines).
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 5.0);

    // A writer raises and changes nothing; so does a reader opening it.
    EXPECT_THROW(CachedBerkleyMessageRepository::repositoryWithPath(_path), tq::TQException);
    EXPECT_EQ(readFile(_path), before);
    EXPECT_FALSE(exists(_dir + "/TableOfContents"));

    // Once the holder is gone and its files with it, the mailbox opens.
    holder.stop();
    ::unlink(lockFile().c_str());
    ::unlink(dotlock().c_str());
    {
      auto cached = CachedBerkleyMessageRepository::repositoryWithPath(_path);
      cached->appendMessages({Message::messageWithString("Subject: two\n\nsecond\n")});
      EXPECT_EQ(cached->numberOfMessages(), 2u);
    }
    EXPECT_FALSE(exists(lockFile()));
    EXPECT_FALSE(exists(dotlock()));
    writeFile(_path, before);
    ::unlink((_dir + "/TableOfContents").c_str());
  }
}

TEST_F(MailboxLockTest, WhatAGoneProcessLeftIsTakenOver) {
  std::string host = tq::ProcessInfo::hostName();
  struct Case {
    const char* what;
    std::string file;
    std::string contents;
    bool old;
  };
  pid_t gone = goneProcess();
  std::vector<Case> cases = {
      {"lock file of a gone process", lockFile(), host + ",Gone," + std::to_string(gone), false},
      {"dotlock of a gone process", dotlock(), std::to_string(gone) + "\n", false},
      {"dotlock of a gone Mirabox", dotlock(), host + ",Gone," + std::to_string(gone), false},
      {"dotlock naming nobody, five minutes old", dotlock(), "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(c.file, c.contents, 0644);
    if (c.old) {
      struct timeval times[2] = {{::time(nullptr) - 400, 0}, {::time(nullptr) - 400, 0}};
      ASSERT_EQ(::utimes(c.file.c_str(), times), 0);
    }
    std::string why;
    auto hold = MailboxLock::Hold::tryHold(_path, &why);
    ASSERT_TRUE(hold) << why;
    EXPECT_EQ(readFile(dotlock()), std::to_string(getpid()) + "\n");
    hold.reset();
    EXPECT_FALSE(exists(c.file));
  }
}

TEST_F(MailboxLockTest, WhatWeHoldKeepsOthersOutAndIsCountedWithinTheProcess) {
  auto outer = std::make_unique<MailboxLock::Hold>(_path);
  EXPECT_TRUE(exists(lockFile()));
  EXPECT_EQ(readFile(dotlock()), std::to_string(getpid()) + "\n");
  EXPECT_FALSE(fcntlLockIsFree(_path));
  EXPECT_TRUE(MailboxLock::forMailbox(_path)->isHeld());
  {
    // A second use (another repository of the same file, on another thread
    // or not) adds to the first and keeps everything until the last ends.
    auto repo = CachedBerkleyMessageRepository::repositoryWithPath(_path);
    repo->appendMessages({Message::messageWithString("Subject: two\n\nsecond\n")});
    struct stat before;
    ::stat(_path.c_str(), &before);
    repo->headerAtIndex(0)->setDeleted(true);
    test::flushNotifications();
    ASSERT_TRUE(repo->compact());
    struct stat after;
    ::stat(_path.c_str(), &after);
    EXPECT_NE(before.st_ino, after.st_ino);
  }
  EXPECT_TRUE(exists(dotlock()));
  // The fcntl lock went over to the compacted file with the rename.
  EXPECT_FALSE(fcntlLockIsFree(_path));
  outer.reset();
  EXPECT_FALSE(exists(lockFile()));
  EXPECT_FALSE(exists(dotlock()));
  EXPECT_TRUE(fcntlLockIsFree(_path));
  EXPECT_FALSE(MailboxLock::forMailbox(_path)->isHeld());

  // An append to a mailbox file that is missing makes it first, so that it
  // is written only under the fcntl lock.
  ::unlink(_path.c_str());
  ::unlink((_dir + "/TableOfContents").c_str());
  auto repo = CachedBerkleyMessageRepository::repositoryWithPath(_path);
  MailboxLock::Hold hold(_path);
  repo->appendMessages({Message::messageWithString("Subject: new\n\nfirst\n")});
  EXPECT_FALSE(fcntlLockIsFree(_path));
  EXPECT_EQ(repo->numberOfMessages(), 1u);
}

}  // namespace
}  // namespace mirabox
