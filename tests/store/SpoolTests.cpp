// The spool as a mail source: moving it aside under its locks, a leftover
// copy from an interrupted fetch, spools that must not be read, and the
// Debian case where the spool directory is root:mail 2775 and the user may
// only copy and truncate (run in a child that becomes an ordinary user).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <stdexcept>

#include "foundation/ProcessInfo.h"
#include "foundation/TQUserDefaults.h"
#include "store/BerkleySpoolMessageRepository.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::exists;
using test::mboxMessage;
using test::readFile;
using test::writeFile;

// SetUp makes no spool, so each test decides what lies at _spool: nothing, a file, a link or a
// FIFO.
class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& defaults = tq::TQUserDefaults::standardUserDefaults();
    // Bounds the tries on a held lock, which would otherwise follow the defaults. The keys are
    // shared by the whole process, so TearDown removes them.
    defaults.setObject(tq::PlistValue("2"), "LockFileRetries");
    defaults.setObject(tq::PlistValue("1000"), "LockFileTimeout");
    _dir = test::freshDirectory("spool");
    _spool = _dir + "/user";
  }
  void TearDown() override {
    auto& defaults = tq::TQUserDefaults::standardUserDefaults();
    defaults.removeObjectForKey("LockFileRetries");
    defaults.removeObjectForKey("LockFileTimeout");
  }
  static std::vector<std::string> subjects(const MessageList& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m->header()->subject().value_or(""));
    return out;
  }
  std::string _dir, _spool;
};

TEST_F(SpoolTest, NoSpoolNoMessagesNoCopy) {
  auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  test::LogCapture log;
  // Starts with an entry, so that an empty list afterwards shows that the call cleared it and did
  // not just add nothing.
  IndexList indices{7};
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(&indices).empty());
  EXPECT_TRUE(indices.empty());
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(exists(spool->retrievalCopyPathBesideSpool()));
  EXPECT_FALSE(exists(spool->retrievalCopyPathInTemporaryDirectory()));
  EXPECT_EQ(spool->numberOfMessages(), 0u);
  EXPECT_TRUE(spool->shouldDeleteAfterRetrieve());
}

TEST_F(SpoolTest, MovesTheSpoolAsideAndRemovesTheCopyAfterwards) {
  writeFile(_spool, mboxMessage("a@x", "one", "b") + mboxMessage("b@x", "two", "b"));
  auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  spool->beginTransaction();
  IndexList indices;
  auto messages = spool->messagesWithRetrievedIndices(&indices);
  EXPECT_EQ(subjects(messages), (std::vector<std::string>{"one\n", "two\n"}));
  EXPECT_EQ(indices, (IndexList{0, 1}));
  EXPECT_FALSE(exists(_spool));  // free for new deliveries at once
  EXPECT_FALSE(exists(_spool + ".lock"));
  EXPECT_TRUE(exists(spool->retrievalCopyPathBesideSpool()));
  EXPECT_EQ(messages[1]->body()->dataValue(), "b\n");
  EXPECT_TRUE(spool->deleteMessagesAtIndicesFailureIndex(indices, nullptr));
  spool->endTransaction();
  EXPECT_FALSE(exists(spool->retrievalCopyPathBesideSpool()));
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(nullptr).empty());
}

TEST_F(SpoolTest, ALeftoverCopyAndANewSpoolComeTogether) {
  auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  writeFile(spool->retrievalCopyPathBesideSpool(), mboxMessage("a@x", "left over", "b"));
  writeFile(_spool, mboxMessage("b@x", "new", "b"));
  // The leftover comes first because the new spool is appended to it, with one extra line feed
  // between the two texts.
  auto messages = spool->messagesWithRetrievedIndices(nullptr);
  EXPECT_EQ(subjects(messages), (std::vector<std::string>{"left over\n", "new\n"}));
  EXPECT_EQ(readFile(spool->retrievalCopyPathBesideSpool()),
            mboxMessage("a@x", "left over", "b") + "\n" + mboxMessage("b@x", "new", "b"));
  EXPECT_FALSE(exists(_spool));
  // The fetch stops before the copy is removed: the next one retrieves it again.
  auto next = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  // A second object knows nothing of the first, so the two messages come from the copy on disk;
  // the spool itself is gone.
  EXPECT_EQ(next->messagesWithRetrievedIndices(nullptr).size(), 2u);
  next->deleteMessagesAtIndicesFailureIndex({}, nullptr);
  EXPECT_FALSE(exists(next->retrievalCopyPathBesideSpool()));
}

TEST_F(SpoolTest, ALockedSpoolIsLeftForNextTime) {
  std::string text = mboxMessage("a@x", "waiting", "b");
  writeFile(_spool, text);
  auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  // The delivery agent's dotlock (a running process's).
  writeFile(_spool + ".lock", std::to_string(getppid()));
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(nullptr).empty());
  EXPECT_EQ(readFile(_spool), text);
  EXPECT_EQ(readFile(_spool + ".lock"), std::to_string(getppid()));
  ::unlink((_spool + ".lock").c_str());
  // An fcntl lock only, as some delivery agents take.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = ::open(_spool.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &fl);
    char c = 'x';
    ::write(ready[1], &c, 1);
    ::read(done[0], &c, 1);
    // _exit leaves out the test runner's cleanup that the child inherited; the lock ends with the
    // process.
    _exit(0);
  }
  char c;
  // Without this wait the retrieval could run before the child has its lock.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(nullptr).empty());
  EXPECT_EQ(readFile(_spool), text);
  ::write(done[1], &c, 1);
  // The child's exit releases the lock, so it has to be over before the retrieval that is expected
  // to succeed.
  waitpid(child, nullptr, 0);
  EXPECT_EQ(spool->messagesWithRetrievedIndices(nullptr).size(), 1u);
}

TEST_F(SpoolTest, ALinkOrAForeignFileIsNotRead) {
  std::string target = _dir + "/elsewhere";
  writeFile(target, mboxMessage("a@x", "secret", "b"));
  ASSERT_EQ(::symlink(target.c_str(), _spool.c_str()), 0);
  auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
  test::LogCapture log;
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(nullptr).empty());
  EXPECT_TRUE(log.contains("is a symbolic link"));
  EXPECT_EQ(readFile(target), mboxMessage("a@x", "secret", "b"));
  ::unlink(_spool.c_str());
  writeFile(_spool, mboxMessage("a@x", "theirs", "b"));
  // Needs the right to give files away, in practice root. Root could read the file whoever owns
  // it, so the refusal rests on the ownership and not on a failed open.
  ASSERT_EQ(::chown(_spool.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(spool->messagesWithRetrievedIndices(nullptr).empty());
  EXPECT_TRUE(log.contains("is not a file of your own"));
  EXPECT_EQ(readFile(_spool), mboxMessage("a@x", "theirs", "b"));
}

// A read that ends in an exception while the spool is open (here a log
// destination that throws when the spool is refused) leaves no descriptor
// open behind it, whichever spool it refused.
TEST_F(SpoolTest, AReadEndedByAnExceptionLeavesNothingOpen) {
  // The refusal is logged while the spool is being examined, so throwing from the destination
  // interrupts the retrieval at that point.
  struct Throwing : tq::TQLogDestination {
    std::string className() const override { return "Throwing"; }
    void handleLog(const tq::TQLog& record) override { throw std::runtime_error(record.message()); }
  };
  // The descriptor that lists the directory may be counted too, but it is so in both counts and
  // cancels out.
  auto openDescriptors = [] { return tq::FileManager::directoryContents("/proc/self/fd").value().size(); };
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> spools = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"another user's file",
       [](const std::string& path) {
         writeFile(path, mboxMessage("a@x", "theirs", "b"));
         ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& [name, make] : spools) {
    SCOPED_TRACE(name);
    ::unlink(_spool.c_str());
    make(_spool);
    auto spool = BerkleySpoolMessageRepository::repositoryWithPath(_spool);
    auto previous = tq::TQLogCenter::defaultCenter();
    auto center = std::make_shared<tq::TQLogCenter>();
    center->addDestination(std::make_shared<Throwing>());
    size_t before = openDescriptors();
    tq::TQLogCenter::setDefaultCenter(center);
    EXPECT_THROW(spool->messagesWithRetrievedIndices(nullptr), std::runtime_error);
    // Put back before the next checks, since later log records would throw as well. EXPECT_THROW
    // goes on after a failure, so this line is reached either way.
    tq::TQLogCenter::setDefaultCenter(previous);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_FALSE(exists(spool->retrievalCopyPathBesideSpool()));
  }
}

// A spool directory like Debian's /var/mail (root:mail, 2775) and a user
// who is not in group mail: no rename, no lock file of our own.
TEST_F(SpoolTest, WhereTheSpoolCannotBeMovedItIsCopiedThenTruncated) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's spool";
  struct group* mail = getgrnam("mail");
  gid_t mailGid = mail ? mail->gr_gid : 8;
  const uid_t nobody = 65534;
  std::string spoolDir = test::freshDirectory("var-mail");
  ASSERT_EQ(::chown(spoolDir.c_str(), 0, mailGid), 0);
  // 2775 gives others no right to write, so the user nobody can neither rename the spool nor make
  // a lock file here. The spool file itself is theirs, which allows truncating it.
  ASSERT_EQ(::chmod(spoolDir.c_str(), 02775), 0);
  ::chmod(tq::deletingLastPathComponent(spoolDir).c_str(), 0755);
  std::string spool = spoolDir + "/nobody";
  std::string text = mboxMessage("a@x", "one", "b") + mboxMessage("b@x", "two", "b");
  writeFile(spool, text);
  ASSERT_EQ(::chown(spool.c_str(), nobody, mailGid), 0);
  struct stat before;
  ::stat(spool.c_str(), &before);
  std::string runtime = test::freshDirectory("nobody-run");
  ASSERT_EQ(::chown(runtime.c_str(), nobody, nobody), 0);
  ::chmod(runtime.c_str(), 0700);
  // The user needs search permission on the directories above the runtime directory to reach it,
  // so two levels are opened up.
  std::string home = tq::deletingLastPathComponent(runtime);
  ::chmod(home.c_str(), 0755);
  ::chmod(tq::deletingLastPathComponent(home).c_str(), 0755);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  // The privileges are given up for good, so this happens in a child. A failed expectation in the
  // child would not reach the parent's results, hence the report over a pipe.
  if (child == 0) {
    ::close(report[0]);
    // The order matters: after setuid the process may no longer change its groups. Leftover groups
    // of root could give the very write access that the test rules out.
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(90);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string out;
    try {
      auto repo = BerkleySpoolMessageRepository::repositoryWithPath(spool);
      auto messages = repo->messagesWithRetrievedIndices(nullptr);
      // Number of messages, path of the copy, then whether each copy exists, and last the second
      // subject: "2|path|copy|none|two" when all goes well.
      out = std::to_string(messages.size()) + "|" + repo->retrievalCopyPathInTemporaryDirectory() + "|" +
            (exists(repo->retrievalCopyPathInTemporaryDirectory()) ? "copy" : "nocopy") + "|" +
            (exists(repo->retrievalCopyPathBesideSpool()) ? "beside" : "none");
      if (!messages.empty()) out += "|" + messages[1]->header()->subject().value_or("");
    } catch (const std::exception& e) {
      out = std::string("exception ") + e.what();
    }
    ::write(report[1], out.data(), out.size());
    _exit(0);
  }
  ::close(report[1]);
  // The loop below ends at end of file, which comes when the child's end closes; the parent's own
  // write end had to be closed first, or read would block forever.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(report[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // The status is printed in its raw form, so the child's exit code 90 for a failed change of user
  // shows as 23040 (90 * 256).
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto fields = tq::split(out, '|');
  ASSERT_EQ(fields.size(), 5u) << out;
  EXPECT_EQ(fields[0], "2");
  EXPECT_EQ(fields[2], "copy");
  EXPECT_EQ(fields[3], "none");
  EXPECT_EQ(fields[4], "two\n");
  EXPECT_TRUE(tq::hasPrefix(fields[1], runtime + "/Mirabox/")) << fields[1];
  EXPECT_EQ(readFile(fields[1]), text);
  struct stat after;
  ASSERT_EQ(::stat(spool.c_str(), &after), 0);  // still there, same file, empty
  // The same inode shows that the file was truncated in place, not replaced by a new one.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_uid, nobody);
  struct stat copy;
  ASSERT_EQ(::stat(fields[1].c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0600u);
  EXPECT_FALSE(exists(spool + ".lock"));
}

}  // namespace
}  // namespace mirabox
