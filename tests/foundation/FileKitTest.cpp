// The owning file descriptor and the replacement file written beside its
// target: a descriptor is closed exactly once whoever ends up holding it; a
// replacement reaches its target only by commit, never through a link, and
// leaves no temporary file behind however it ends. Also the shared byte
// copy between descriptors, files made whole at a free name, and the scope
// guard that runs a clean-up on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/ReplacementFile.h"
#include "foundation/ScopeExit.h"
#include "foundation/TQString.h"
#include "support/TestHome.h"

using tq::FileDescriptor;
using tq::FileManager;
using tq::ReplacementFile;

namespace {

// Only the number is tested, so a number freed and then given to a newly opened file counts as
// open again.
bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// A fatal assertion needs a function that returns void, so a failed read is only recorded here and
// the caller goes on with whatever text holds.
std::string contentsOf(const std::string& path) {
  std::string text;
  EXPECT_TRUE(FileManager::readFile(path, text)) << path;
  return text;
}

// The names in dir other than the ones listed: what a replacement left.
std::vector<std::string> leftOver(const std::string& dir, const std::vector<std::string>& expected) {
  // The comparison goes one way: an expected name that is absent is not reported, so callers check
  // by other means that the target exists. A directory that can't be listed counts as empty.
  std::vector<std::string> extra;
  for (const auto& name : FileManager::directoryContents(dir).value_or(std::vector<std::string>{}))
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  return extra;
}

// ASSERT_TRUE leaves only this helper when the write fails. The calling test is marked as failed
// but carries on.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  ASSERT_TRUE(FileManager::writeFileAtomically(path, text, mode)) << path;
}

}  // namespace

// Each case gets a fresh descriptor in a fresh owner, acts on it, and then lets the owner end. The
// loop below checks both that the descriptor was closed when it should be and that its number was
// not closed again later.
TEST(FileDescriptor, ClosesOnceWhoeverHoldsIt) {
  struct Case {
    const char* name;
    // Does something with the owner of a fresh descriptor fd.
    std::function<void(FileDescriptor& owner, int fd)> run;
    bool openAfter;  // whether fd is still open once the owner has gone
  };
  const std::vector<Case> cases = {
      {"goes out of scope", [](FileDescriptor&, int) {}, false},
      {"release hands it on",
       [](FileDescriptor& owner, int fd) {
         // From here the owner's destructor must leave fd alone. The test closes it itself at the
         // end of the loop, which is why this case sets openAfter.
         EXPECT_EQ(owner.release(), fd);
         EXPECT_FALSE(owner.valid());
       },
       true},
      {"moved into another owner, which ends first",
       [](FileDescriptor& owner, int fd) {
         {
           // The inner block ends the new owner while the old one still lives. The old one's
           // destructor then runs with nothing held and must not close the same number again.
           FileDescriptor other(std::move(owner));
           EXPECT_FALSE(owner.valid());
           EXPECT_EQ(other.get(), fd);
         }
         EXPECT_FALSE(isOpen(fd));
       },
       false},
      {"moved over an owner of another descriptor",
       [](FileDescriptor& owner, int fd) {
         // The duplicate has a number of its own, so the test can tell which of the two
         // descriptors the move assignment closed.
         FileDescriptor other(::dup(fd));
         int second = other.get();
         other = std::move(owner);
         EXPECT_FALSE(isOpen(second));  // the one it held is closed
         EXPECT_EQ(other.get(), fd);
         // Handing fd back shows that a moved-from owner can be assigned to again, and it leaves
         // the closing to the outer owner instead of the local one.
         owner = std::move(other);
       },
       false},
      {"moved onto itself",
       [](FileDescriptor& owner, int fd) {
         // Going through a reference keeps compilers from warning about a plain self-move. An
         // assignment that closed its old descriptor before taking the source's would leave the
         // owner holding a closed number here.
         FileDescriptor& same = owner;
         owner = std::move(same);
         EXPECT_EQ(owner.get(), fd);
         EXPECT_TRUE(isOpen(fd));
       },
       false},
      {"reset to another",
       [](FileDescriptor& owner, int fd) {
         // The argument is evaluated before reset closes anything, so fd is still in use when dup
         // picks a number and the two can't be equal.
         owner.reset(::dup(fd));
         EXPECT_NE(owner.get(), fd);
         EXPECT_FALSE(isOpen(fd));
       },
       false},
      {"closed by hand",
       [](FileDescriptor& owner, int) {
         EXPECT_TRUE(owner.close());
         EXPECT_FALSE(owner.valid());
         EXPECT_TRUE(owner.close());  // nothing held: nothing to fail
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int bystander = -1;
    {
      // The inner block makes the owner's destructor run after the bystander is opened. As open
      // hands out the lowest free number, a descriptor closed during run, say 5, normally comes
      // back as the bystander; a second close of 5 by the destructor would then show up as a
      // closed bystander. Where run leaves fd open, the bystander stays at -1.
      FileDescriptor owner(fd);
      c.run(owner, fd);
      // Whatever takes the freed number now belongs to someone else: a
      // second close by the owner would take it away.
      if (!isOpen(fd)) bystander = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    // If the bystander took over the freed number, fd reads as open although the owner closed it
    // correctly, so that counts as a pass too.
    EXPECT_EQ(isOpen(fd), c.openAfter || bystander == fd);
    if (bystander >= 0) {
      EXPECT_TRUE(isOpen(bystander)) << "closed twice";
      ::close(bystander);
    }
    if (c.openAfter) ::close(fd);
  }
}

// The value is planted after the open, so only reset can disturb it. Keeping it matters where an
// owner is reset between a failed call and the code that reports its errno.
TEST(FileDescriptor, ResetKeepsTheCallersErrno) {
  FileDescriptor owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  errno = ENOSPC;
  owner.reset();
  EXPECT_EQ(errno, ENOSPC);
}

// Every case writes "new" to a replacement and ends it in its own way. The directory is then
// compared with the names, contents and mode expected.
TEST(ReplacementFile, ReachesItsTargetOnlyByCommit) {
  struct Case {
    const char* name;
    // Prepares the directory; the target is dir + "/target".
    std::function<void(const std::string& dir)> before;
    // What is done with the replacement once "new" is written to it.
    std::function<bool(ReplacementFile&)> finish;
    bool committed;
    // An empty string marks the case whose target is a directory. The checks at the end then look
    // at the file inside it and ignore modeAfter.
    std::string targetAfter;         // the target's contents afterwards
    mode_t modeAfter;                // and its mode
    std::vector<std::string> names;  // every name in the directory afterwards
    std::string scratchAfter;        // the link's scratch file, where there is one
  };
  const std::vector<Case> cases = {
      {"commit replaces the file with the mode given",
       [](const std::string& dir) { writeFile(dir + "/target", "old", 0644); },
       [](ReplacementFile& r) { return r.commit(0640); },
       true,
       "new",
       0640,
       {"target"},
       ""},
      {"commit makes a missing target",
       [](const std::string&) {},
       [](ReplacementFile& r) { return r.commit(0600); },
       true,
       "new",
       0600,
       {"target"},
       ""},
      {"abandoned: the target stays as it was",
       [](const std::string& dir) { writeFile(dir + "/target", "old", 0644); },
       [](ReplacementFile& r) {
         r.abandon();
         return false;
       },
       false,
       "old",
       0644,
       {"target"},
       ""},
      {"dropped without commit: the target stays as it was",
       [](const std::string& dir) { writeFile(dir + "/target", "old", 0644); },
       [](ReplacementFile&) { return false; },
       false,
       "old",
       0644,
       {"target"},
       ""},
      {"a link at the target is replaced, its scratch file untouched",
       [](const std::string& dir) {
         // Renaming over a symbolic link replaces the link itself and not the file it points to.
         // The target therefore ends as a regular file while the scratch file keeps its text.
         writeFile(dir + "/scratch", "scratch", 0644);
         ASSERT_EQ(symlink((dir + "/scratch").c_str(), (dir + "/target").c_str()), 0);
       },
       [](ReplacementFile& r) { return r.commit(0600); },
       true,
       "new",
       0600,
       {"scratch", "target"},
       "scratch"},
      {"a commit that cannot rename leaves nothing behind",
       [](const std::string& dir) {
         // A regular file can't be renamed over a directory, so the commit has to fail at its last
         // step, when the temporary file is already written. The file inside later proves that the
         // directory was left whole.
         ASSERT_EQ(mkdir((dir + "/target").c_str(), 0700), 0);
         writeFile(dir + "/target/inside", "kept", 0600);
       },
       [](ReplacementFile& r) { return r.commit(0600); },
       false,
       "",
       0,
       {"target"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works in a new subdirectory, so leftOver sees only names that the case or the
    // replacement put there.
    std::string dir = mirabox::test::TestHome::installFreshHome() + "/box";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    c.before(dir);
    const std::string target = dir + "/target";
    {
      // The block ends the replacement before the directory is examined. The case that neither
      // commits nor abandons relies on the destructor for its clean-up.
      ReplacementFile replacement(target);
      ASSERT_TRUE(replacement.valid());
      EXPECT_EQ(replacement.target(), target);
      // Hidden, beside the target, made by this process, private until committed.
      EXPECT_EQ(tq::deletingLastPathComponent(replacement.path()), dir);
      EXPECT_EQ(ReplacementFile::creatorOfName(tq::lastPathComponent(replacement.path())), getpid());
      struct stat st;
      // lstat describes the name itself, so a symbolic link in the temporary file's place would
      // fail the regular-file check and not pass as what it points to.
      ASSERT_EQ(lstat(replacement.path().c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky. The mode is
      // 0600 even in the case that commits with 0640, so the wider mode may appear only with the
      // commit.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      ASSERT_TRUE(FileManager::writeAll(replacement.fd(), "new"));
      EXPECT_EQ(c.finish(replacement), c.committed);
    }
    EXPECT_EQ(leftOver(dir, c.names), std::vector<std::string>{});
    struct stat st;
    // A link still standing at the target would be reported as a link here, and the regular-file
    // check below would catch it.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    if (!c.targetAfter.empty()) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(contentsOf(target), c.targetAfter);
      EXPECT_EQ(st.st_mode & 07777, c.modeAfter);
    } else {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(contentsOf(target + "/inside"), "kept");
    }
    if (!c.scratchAfter.empty()) {
      EXPECT_EQ(contentsOf(dir + "/scratch"), c.scratchAfter);
    }
  }
}

TEST(ReplacementFile, AWriteThatRunsOutOfRoomLeavesTheTargetAndNoTemporary) {
  // A file size limit stands in for a full disk: the write fails with EFBIG
  // part-way, as it would with ENOSPC.
  std::string dir = mirabox::test::TestHome::installFreshHome() + "/box";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string target = dir + "/target";
  writeFile(target, "old contents", 0644);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write beyond the
  // limit returns EFBIG and the code under test gets to handle it.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the saved one can be put back without privilege. The 64 KiB
  // written below are sixteen times this limit, so the failure comes with part of the data already
  // in the file.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reason;
  bool wrote = FileManager::writeFileAtomically(target, std::string(64 * 1024, 'x'), 0600, &reason);
  // The copy is taken at once because the calls that follow may change errno.
  int writeErrno = errno;
  bool replaced;
  {
    // The same failure is met with a replacement driven by hand. writeAll returns false, the &&
    // stops before commit, and the end of the block has to remove the partly written file.
    ReplacementFile r(target);
    replaced = r.valid() && FileManager::writeAll(r.fd(), std::string(64 * 1024, 'y')) && r.commit(0600);
  }
  // The limit and the signal action belong to the whole process, so both are restored before any
  // expectation is checked. No fatal assertion stands between lowering and restoring them, as an
  // early return would leave the limit on later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(writeErrno, EFBIG);
  EXPECT_NE(reason.find("Unable to write file"), std::string::npos) << reason;
  EXPECT_FALSE(replaced);
  EXPECT_EQ(contentsOf(target), "old contents");
  EXPECT_EQ(leftOver(dir, {"target"}), std::vector<std::string>{});
}

// An accepted name is a dot, the target's name, the process id, eight hex digits and "tmp", parted
// by dots. Since the target's name may hold dots itself, the fields have to be told from the end:
// ".Active.mbox.toc.17.ffffffff.tmp" yields 17.
TEST(ReplacementFile, RecognisesOnlyItsOwnNames) {
  const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
      {".mbox.4242.0badf00d.tmp", 4242},
      {".Active.mbox.toc.17.ffffffff.tmp", 17},  // dots in the target's name
      {".mbox.1.00000000.tmp", 1},
      {"mbox.4242.0badf00d.tmp", std::nullopt},         // not hidden
      {".mbox.4242.0badf00d.tmpx", std::nullopt},       // other ending
      {".mbox.42a2.0badf00d.tmp", std::nullopt},        // not a process id
      {".mbox.4242.badf00d.tmp", std::nullopt},         // seven hex digits
      {".mbox..0badf00d.tmp", std::nullopt},            // no process id
      {"..4242.0badf00d.tmp", std::nullopt},            // no name
      {".mbox.1234567890.0badf00d.tmp", std::nullopt},  // too long to be one
      {".tmp", std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(ReplacementFile::creatorOfName(name), pid) << name;
  // A name just generated must be recognised by the parser, so the two functions have to change
  // together.
  std::string fresh = ReplacementFile::temporaryPathBeside("/some/dir/Active.mbox");
  EXPECT_EQ(tq::deletingLastPathComponent(fresh), "/some/dir");
  EXPECT_EQ(ReplacementFile::creatorOfName(tq::lastPathComponent(fresh)), getpid());
}

TEST(FileManager, CopyRangeCopiesWhatItIsAskedFor) {
  std::string dir = mirabox::test::TestHome::installFreshHome();
  const std::string source = "0123456789abcdefghij";
  writeFile(dir + "/source", source);
  // All cases read through this one descriptor. That works because copyRange takes an explicit
  // source offset and must leave the descriptor's own offset at 0.
  FileDescriptor in(::open((dir + "/source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  struct Case {
    const char* name;
    uint64_t offset, length;
    // Without a value, the bytes go to the output's current file offset.
    std::optional<uint64_t> outOffset;
    std::string before;  // what the output file holds first (its offset at its end)
    bool ok;
    std::string after;
    uint64_t copied;
  };
  // In the first case source bytes 5 to 9, "56789", overwrite the output from position 2, so
  // "xxxxxxx" becomes "xx56789". In the last, 15 + 10 reaches beyond the 20 source bytes: the 5
  // that exist are still copied and counted, but the call fails with ENODATA. Asking for kToEnd at
  // offset 20 is no failure and copies 0.
  const std::vector<Case> cases = {
      {"a middle range at an offset", 5, 5, 2, "xxxxxxx", true, "xx56789", 5},
      {"at the file offset", 10, 3, std::nullopt, "xy", true, "xyabc", 3},
      {"to the end", 15, FileManager::kToEnd, 0, "", true, "fghij", 5},
      {"to the end of nothing more", 20, FileManager::kToEnd, 0, "", true, "", 0},
      {"past the end of the source", 15, 10, 0, "", false, "fghij", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outPath = dir + "/out";
    writeFile(outPath, c.before);
    FileDescriptor out(::open(outPath.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(out);
    // The case without an output offset depends on this seek: it puts the offset at 2, behind
    // "xy", so "abc" is appended.
    ASSERT_GE(lseek(out.get(), 0, SEEK_END), 0);
    uint64_t copied = 0;
    errno = 0;
    EXPECT_EQ(FileManager::copyRange(in.get(), c.offset, c.length, out.get(), c.outOffset, &copied), c.ok);
    if (!c.ok) {
      EXPECT_EQ(errno, ENODATA);
    }
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(contentsOf(outPath), c.after);
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), 0) << "the source's offset does not move";
  }
  // Into a pipe, which has no offsets: through the buffer.
  int pipeFds[2];
  // The 20 source bytes fit in the pipe's buffer, so the copy can finish before anything is read.
  ASSERT_EQ(pipe(pipeFds), 0);
  FileDescriptor readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  ASSERT_TRUE(FileManager::copyRange(in.get(), 0, FileManager::kToEnd, writeEnd.get(), std::nullopt));
  // With the write end closed, the read below would meet the end of the data and not wait forever
  // if nothing had arrived.
  writeEnd.reset();
  // The buffer is larger than the source, so surplus bytes would show up in the comparison.
  std::string piped(64, '\0');
  ssize_t n = read(readEnd.get(), piped.data(), piped.size());
  ASSERT_GE(n, 0);
  piped.resize(static_cast<size_t>(n));
  EXPECT_EQ(piped, source);
}

// Success needs a name that nothing holds, not even a link that leads nowhere. On refusal the
// directory must look as it did before.
TEST(FileManager, CreateWholeFileNeverTakesANameInUse) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> before;
    bool made;
    std::vector<std::string> names;  // every name in the directory afterwards
  };
  const std::vector<Case> cases = {
      {"a free name", [](const std::string&) {}, true, {"lock"}},
      {"a file there", [](const std::string& dir) { writeFile(dir + "/lock", "theirs"); }, false, {"lock"}},
      {"a dangling link there, never followed",
       [](const std::string& dir) { ASSERT_EQ(symlink((dir + "/made").c_str(), (dir + "/lock").c_str()), 0); },
       false,
       {"lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = mirabox::test::TestHome::installFreshHome() + "/box";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    c.before(dir);
    struct stat made;
    errno = 0;
    EXPECT_EQ(FileManager::createWholeFile(dir + "/lock", "4242\n", 0644, &made), c.made);
    // Two mistakes would show here: a temporary file left behind, and a file named "made" created
    // through the dangling link.
    EXPECT_EQ(leftOver(dir, c.names), std::vector<std::string>{});
    if (c.made) {
      EXPECT_EQ(contentsOf(dir + "/lock"), "4242\n");
      struct stat st;
      ASSERT_EQ(lstat((dir + "/lock").c_str(), &st), 0);
      // Equal inode numbers show that the stat handed back describes the file now standing under
      // the name.
      EXPECT_EQ(st.st_ino, made.st_ino);
    } else {
      EXPECT_EQ(errno, EEXIST);
    }
  }
}

TEST(ScopeExit, RunsItsCleanUpOnEveryWayOut) {
  struct Case {
    const char* name;
    // Leaves a guarded scope somehow; the clean-up appends "cleaned".
    std::function<void(std::string& log)> leave;
    std::string logAfter;
    bool throwsOut;  // whether an exception reaches the caller
  };
  const std::vector<Case> cases = {
      {"a return",
       [](std::string& log) {
         tq::ScopeExit guard([&] { log += "cleaned"; });
         log += "body,";
       },
       "body,cleaned", false},
      {"an exception, which goes on to the caller",
       [](std::string& log) {
         tq::ScopeExit guard([&] { log += "cleaned"; });
         throw std::runtime_error("body");
       },
       "cleaned", true},
      {"dismissed",
       [](std::string& log) {
         tq::ScopeExit guard([&] { log += "cleaned"; });
         guard.dismiss();
       },
       "", false},
      {"a throwing clean-up after a return: its exception goes to the caller",
       [](std::string& log) {
         // Destructors are noexcept by default, and an exception leaving one would end the
         // program. The guard's destructor has to be declared as able to throw for this case to
         // reach the caller.
         tq::ScopeExit guard([&] {
           log += "cleaned";
           throw std::runtime_error("clean-up");
         });
       },
       "cleaned", true},
      {"a throwing clean-up while an exception is on its way: the first one goes on",
       [](std::string& log) {
         try {
           // A second exception leaving a destructor during unwinding calls std::terminate, so the
           // guard has to swallow the clean-up's logic_error. The handler below names only
           // runtime_error, so it proves that the first exception is the one that arrives.
           tq::ScopeExit guard([&] {
             log += "cleaned,";
             throw std::logic_error("clean-up");
           });
           throw std::runtime_error("body");
         } catch (const std::runtime_error&) {
           log += "first";
         }
       },
       "cleaned,first", false},
      {"guards undone in reverse order",
       [](std::string& log) {
         // Local objects are destroyed in reverse order of construction, so the inner guard writes
         // first and the log reads "inner,outer".
         tq::ScopeExit outer([&] { log += "outer"; });
         tq::ScopeExit inner([&] { log += "inner,"; });
       },
       "inner,outer", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string log;
    bool threw = false;
    // Both exception types used in the cases derive from std::exception, so one handler records
    // whichever escapes.
    try {
      c.leave(log);
    } catch (const std::exception&) {
      threw = true;
    }
    EXPECT_EQ(log, c.logAfter);
    EXPECT_EQ(threw, c.throwsOut);
  }
}
