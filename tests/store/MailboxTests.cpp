// Mailboxes and the mailbox directory: the computed root, names that cannot
// leave it, creating, listing and deleting (never through a link), and
// opening under the lock with the user's explicit choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ErrorHandler.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "store/BerkleyMailbox.h"
#include "store/MailboxFault.h"
#include "store/MailboxName.h"
#include "store/StoreTestSupport.h"

namespace mirabox {
namespace {

using test::exists;
using test::readFile;
using test::writeFile;

// Answers every question with one answer and remembers the questions.
class ScriptedPresenter : public tq::AlertPresenter {
 public:
  explicit ScriptedPresenter(int answer) : _answer(answer) {}
  void showAlert(const std::string&, const std::string&) override {}
  // Records the question as "message [option1|option2]"; the title and the last argument are
  // dropped. The fixed answer is an option code, not a position: as the locked mailbox test uses
  // it, 1 picks the first option and 0 the second.
  int runQuestion(const std::string&, const std::string& message, const std::string& option1,
                  const std::string& option2, const std::string&) override {
    questions.push_back(message + " [" + option1 + "|" + option2 + "]");
    return _answer;
  }
  std::vector<std::string> questions;

 private:
  int _answer;
};

class MailboxTest : public ::testing::Test {
 protected:
  // The mailbox path is reset after the new home is in place, so each test computes its directory
  // from its own home. The presenter is saved before a test can replace it through answering(),
  // and TearDown() puts it back.
  void SetUp() override {
    _home = test::TestHome::installFreshHome();
    Mailbox::resetMailboxPath();
    _previous = tq::ErrorHandler::mainHandler().presenter();
  }
  void TearDown() override {
    tq::ErrorHandler::mainHandler().setPresenter(_previous);
    Mailbox::resetMailboxPath();
  }
  // Installs a new presenter with an empty question list. The returned pointer shares ownership,
  // so a test can read what was asked of this presenter even after a later call has replaced it.
  std::shared_ptr<ScriptedPresenter> answering(int answer) {
    auto p = std::make_shared<ScriptedPresenter>(answer);
    tq::ErrorHandler::mainHandler().setPresenter(p);
    return p;
  }
  std::string _home;
  std::shared_ptr<tq::AlertPresenter> _previous;
};

// The first mailboxPath() also stores its result as the setting. After a reset, a setting written
// by the user decides instead, and is normalized: "~/Mail//Boxes/" becomes the home plus
// "/Mail/Boxes", with the tilde expanded and the surplus slashes gone.
TEST_F(MailboxTest, TheMailboxDirectoryIsComputedAndASettingWins) {
  EXPECT_EQ(Mailbox::mailboxPath(), _home + "/Mailboxes");
  EXPECT_EQ(tq::TQUserDefaults::standardUserDefaults().stringForKey(kMailboxesDirectoryKey), _home + "/Mailboxes");
  Mailbox::resetMailboxPath();
  tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue("~/Mail//Boxes/"), kMailboxesDirectoryKey);
  EXPECT_EQ(Mailbox::mailboxPath(), _home + "/Mail/Boxes");
  auto active = BerkleyMailbox::activeMailbox();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->path(), _home + "/Mail/Boxes/Active.mbox/mbox");
  EXPECT_TRUE(active->isIncomingDestination());
  EXPECT_EQ(BerkleyMailbox::draftsMailbox()->path(), _home + "/Mail/Boxes/Drafts.mbox/mbox");
  EXPECT_EQ(BerkleyMailbox::outgoingMailbox()->title(), "Outgoing");
  struct stat st;
  ASSERT_EQ(::stat(active->path().c_str(), &st), 0);
  // The mask strips the file type bits from st_mode. Asking for the active mailbox has already
  // made its file, empty and readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(MailboxTest, NamesThatCouldLeaveTheDirectoryAreRefused) {
  // Besides path tricks, the table holds control characters (\x7f, and C2 85, which is U+0085) and
  // bytes that are not valid UTF-8: FF never occurs in it, and C0 AF is an overlong form of "/".
  // On length, 250 characters plus ".mbox" make 255, the usual limit for one file name; 251 go
  // past it.
  struct Case {
    std::string name;
    bool acceptable;
  } cases[] = {
      {"Work", true},
      {"Projects/Invoices", true},
      {"Ünïcödé 2024", true},
      {"a.b", true},
      {"..", false},
      {"../outside", false},
      {"a/../../b", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"", false},
      {".", false},
      {"line\nbreak", false},
      {"tab\tname", false},
      {"del\x7f", false},
      {"c1\xC2\x85", false},
      {"bad\xFF utf8", false},
      {"overlong\xC0\xAF", false},
      {"Old.mbox/inside", false},
      {std::string(251, 'x'), false},
      {std::string(250, 'x'), true},
  };
  // Three signs of refusal have to agree for each name: no components, a reason filled in, and no
  // file path. An accepted name must leave the reason empty. Passing nullptr for the reason is
  // allowed.
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(!MailboxName::components(c.name, &reason).empty(), c.acceptable) << c.name;
    EXPECT_EQ(reason.empty(), c.acceptable) << c.name;
    EXPECT_EQ(Mailbox::mailboxFilePathForName(c.name, nullptr).has_value(), c.acceptable) << c.name;
  }
  test::LogCapture log;
  EXPECT_FALSE(Mailbox::createMailboxNamed("../escape"));
  // Joined to the directory unchecked, "../escape" would land here: home +
  // "/Mailboxes/../escape.mbox" is home + "/escape.mbox".
  EXPECT_FALSE(exists(_home + "/escape.mbox"));
  EXPECT_EQ(Mailbox::mailboxFilePathForName("Projects/Invoices", nullptr),
            _home + "/Mailboxes/Projects/Invoices.mbox/mbox");
}

TEST_F(MailboxTest, CreatingTwiceFindsTheSameMailboxAndKeepsItsMail) {
  int created = 0;
  // Only the address of this variable is used, as the identity under which the handler is
  // registered and later removed; its value is never read.
  int observer;
  tq::NotificationCenter::defaultCenter().addObserver(&observer, kMailboxCreatedNotification, nullptr,
                                                      [&](const tq::Notification&) { ++created; });
  auto work = Mailbox::createMailboxNamed("Work");
  ASSERT_TRUE(work);
  // Mail is written between the two calls, so that a second creation that truncated or replaced
  // the file would show.
  writeFile(work->path(), test::mboxMessage("a@x", "kept", "b"));
  auto again = Mailbox::createMailboxNamed("Work");
  // Compares the pointers: the second call must return the very same object, not just another one
  // for the same path. It also posts no second notification, so the count stays at 1.
  EXPECT_EQ(again, work);
  EXPECT_EQ(readFile(work->path()), test::mboxMessage("a@x", "kept", "b"));
  EXPECT_EQ(created, 1);
  auto nested = Mailbox::createMailboxNamed("Projects/Invoices");
  ASSERT_TRUE(nested);
  EXPECT_TRUE(exists(_home + "/Mailboxes/Projects/Invoices.mbox/mbox"));
  EXPECT_EQ(nested->title(), "Invoices");
  // The handler refers to the local counter, so it has to be removed before this function returns.
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(work->repository()->numberOfMessages(), 1u);
  EXPECT_TRUE(work->isRepositoryInitialized());
}

// Processes that make the same mailbox at the same moment all get it: the
// one that loses the race for the file opens the one the winner made.
TEST_F(MailboxTest, ProcessesMakingTheSameMailboxAtOnceAllGetIt) {
  std::string directory = _home + "/Mailboxes";
  for (int round = 0; round < 20; ++round) {
    // A new name for each round, because a mailbox left by an earlier round would leave nothing to
    // race for.
    std::string name = "Race" + std::to_string(round);
    // This pipe is the starting gate. Nothing is written to it; a read ends only when the last
    // write end is closed. Each child therefore closes its inherited copy first, and the parent
    // closes its own after all six are forked, which releases them together.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 6; ++i) {
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // every child starts when the pipe closes
        std::string why;
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test program. The result travels in the exit status, 0 for a mailbox
        // obtained.
        _exit(Mailbox::createMailboxNamedAtPath(name, directory, &why) ? 0 : 1);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // WIFEXITED comes first because a child killed by a signal has no meaningful exit status; a
      // crash counts as a failure too.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    }
  }
}

TEST_F(MailboxTest, CreationDoesNotFollowALinkOutOfTheDirectory) {
  std::string outside = test::freshDirectory("outside");
  // Makes the mailbox directory exist, since symlink() does not create the parent directories of
  // the link.
  ASSERT_TRUE(Mailbox::createMailboxNamed("Active"));
  ASSERT_EQ(::symlink(outside.c_str(), (_home + "/Mailboxes/Link").c_str()), 0);
  test::LogCapture log;
  // "Link/Evil" is acceptable as a name, so the refusal has to come from looking at the file
  // system. Here the link is a folder on the way; in the case below it is the mailbox's own
  // directory, and following it would put an mbox file straight into the outside directory.
  EXPECT_FALSE(Mailbox::createMailboxNamed("Link/Evil"));
  EXPECT_FALSE(exists(outside + "/Evil.mbox"));
  ASSERT_EQ(::symlink(outside.c_str(), (_home + "/Mailboxes/Box.mbox").c_str()), 0);
  EXPECT_FALSE(Mailbox::createMailboxNamed("Box"));
  EXPECT_FALSE(exists(outside + "/mbox"));
}

TEST_F(MailboxTest, ListsMailboxesAndFolders) {
  std::string root = Mailbox::mailboxPath();
  for (const char* dir : {"Projects/A.mbox", "Projects/B.mbox", "Old.mbox", "NotActive.mbox", "Empty"})
    tq::FileManager::createDirectoryWithPath(root + "/" + dir);
  writeFile(root + "/Projects/A.mbox/mbox", test::mboxMessage("a@x", "in A", "b"));
  writeFile(root + "/notes.txt", "not a mailbox");
  std::shared_ptr<BerkleyMailbox> incoming;
  // Keys lose the ".mbox" ending, and plain files such as notes.txt are left out. An entry holds
  // either a mailbox or a folder, and the folder is a nested listing of the same kind.
  auto listing = Mailbox::mailboxesAtPath(root, &incoming);
  std::vector<std::string> keys;
  for (const auto& [k, v] : listing) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Empty", "NotActive", "Old", "Projects"}));
  ASSERT_TRUE(listing["Projects"].folder);
  EXPECT_EQ(listing["Projects"].folder->size(), 2u);
  auto a = std::dynamic_pointer_cast<BerkleyMailbox>((*listing["Projects"].folder)["A"].mailbox);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->repository()->numberOfMessages(), 1u);
  // Old.mbox was made as a bare directory without an mbox file; it is still listed as a mailbox
  // and counts zero messages.
  EXPECT_EQ(listing["Old"].mailbox->repository()->numberOfMessages(), 0u);
  // An empty folder has a listing with nothing in it, not a null pointer, which is how it differs
  // from a mailbox entry.
  EXPECT_TRUE(listing["Empty"].folder && listing["Empty"].folder->empty());
  ASSERT_TRUE(incoming);
  EXPECT_EQ(incoming->title(), "NotActive");  // only the end of the name is compared
  // One object per mailbox file while anyone holds it; the registry alone does not keep it.
  EXPECT_EQ(BerkleyMailbox::mailboxWithPath(root + "/Projects//A.mbox/mbox"), a);
  const BerkleyMailbox* raw = a.get();
  // The listing and the local pointer both own the mailbox, so both must let go before the
  // registry lookup can come back empty.
  listing.clear();
  a.reset();
  EXPECT_FALSE(BerkleyMailbox::cachedMailboxWithPath(root + "/Projects/A.mbox/mbox"));
  (void)raw;
}

TEST_F(MailboxTest, DeletingRemovesTheDirectoryButNeverFollowsALink) {
  auto work = Mailbox::createMailboxNamed("Work");
  std::string keep = test::freshDirectory("precious");
  writeFile(keep + "/file", "do not touch");
  std::string box = tq::deletingLastPathComponent(work->path());
  // The link sits inside the mailbox's directory, so a recursive delete meets it. It must remove
  // the link itself and not descend into the target, whose file is read back at the end.
  ASSERT_EQ(::symlink(keep.c_str(), (box + "/link").c_str()), 0);
  ASSERT_TRUE(work->open());
  int deleted = 0;
  int observer;
  // Registered for this mailbox as the sender, unlike the creation test, where the object does not
  // exist yet. The mailbox is open when it is deleted, so deletion must also give up the lock.
  tq::NotificationCenter::defaultCenter().addObserver(&observer, kMailboxDeletedNotification, work.get(),
                                                      [&](const tq::Notification&) { ++deleted; });
  EXPECT_TRUE(work->deleteMailbox());
  tq::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(deleted, 1);
  EXPECT_FALSE(exists(box));
  EXPECT_EQ(readFile(keep + "/file"), "do not touch");
  EXPECT_FALSE(work->lock().hasLock());
}

TEST_F(MailboxTest, OpeningTakesTheLockFileAndAnFcntlLock) {
  auto work = Mailbox::createMailboxNamed("Work");
  std::string lockFile = tq::deletingLastPathComponent(work->path()) + "/.lock";
  ASSERT_TRUE(work->open());
  EXPECT_TRUE(work->lock().hasLock());
  EXPECT_EQ(readFile(lockFile), tq::stringWithFormat("%s,%s,%d", tq::ProcessInfo::hostName().c_str(),
                                                     tq::ProcessInfo::fullUserName().c_str(), getpid()));
  // Another process that locks the mbox file with fcntl only is kept out,
  // also after a compaction has put a new file in its place.
  auto othersAreKeptOut = [&] {
    // The attempt needs another process: fcntl locks belong to a process and never conflict within
    // it, and closing any descriptor of the file here would drop the lock under test.
    pid_t child = fork();
    if (child == 0) {
      int fd = ::open(work->path().c_str(), O_RDWR);
      struct flock fl{};
      // The other fields stay zero, and a start and length of zero cover the whole file however
      // far it grows.
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      _exit(::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  EXPECT_TRUE(othersAreKeptOut());
  auto repo = work->repository();
  repo->appendMessages({Message::messageWithString("From a\nSubject: 1\n\nx\n"),
                        Message::messageWithString("From b\nSubject: 2\n\ny\n")});
  struct stat before, after;
  ::stat(work->path().c_str(), &before);
  ASSERT_TRUE(repo->deleteMessageAtIndex(0));
  ::stat(work->path().c_str(), &after);
  // A changed inode shows that the deletion put a new file at the path. An fcntl lock belongs to
  // the file and not to its name, so the new file needs a lock of its own for the next check to
  // hold.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_TRUE(othersAreKeptOut());
  work->unlockMailbox({});
  EXPECT_FALSE(exists(lockFile));
}

TEST_F(MailboxTest, ALockedMailboxOpensOnlyByExplicitChoice) {
  tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue("2"), "LockFileRetries");
  auto work = Mailbox::createMailboxNamed("Work");
  std::string lockFile = tq::deletingLastPathComponent(work->path()) + "/.lock";
  // Held by a process that runs (our parent) on this host.
  std::string foreign = tq::stringWithFormat("%s,Someone Else,%d", tq::ProcessInfo::hostName().c_str(), getppid());
  writeFile(lockFile, foreign);

  auto declining = answering(1);  // the default: "Don't Open"
  EXPECT_FALSE(work->open());
  // Two retries are configured, but the user is asked only once for each attempt to open.
  ASSERT_EQ(declining->questions.size(), 1u);
  EXPECT_EQ(declining->questions[0],
            "The mailbox Work is currently locked by Someone Else on host " + tq::ProcessInfo::hostName() +
                ".  If you open a mailbox that already is in use, you may damage its contents. [Don't Open|Open "
                "Anyway]");
  EXPECT_EQ(readFile(lockFile), foreign);

  auto accepting = answering(0);  // "Open Anyway": opened, the lock left alone
  EXPECT_TRUE(work->open());
  EXPECT_TRUE(work->isOpenWithoutLock());
  EXPECT_FALSE(work->lock().hasLock());
  EXPECT_EQ(readFile(lockFile), foreign);
  // Unlocking after an opening without the lock must not remove the lock file, which still belongs
  // to the other process.
  work->unlockMailbox({});
  EXPECT_EQ(readFile(lockFile), foreign);

  // Held by a process of this host that no longer runs: taken over without a question.
  pid_t child = fork();
  if (child == 0) _exit(0);
  // The child must be reaped before its id is used: until then it remains as a zombie, and its
  // process id still counts as existing.
  waitpid(child, nullptr, 0);
  writeFile(lockFile, tq::stringWithFormat("%s,Gone,%d", tq::ProcessInfo::hostName().c_str(), child));
  // This presenter would decline, so the opening below can succeed only if no question decides it.
  auto asked = answering(1);
  test::LogCapture log;
  EXPECT_TRUE(work->open());
  EXPECT_TRUE(asked->questions.empty());
  EXPECT_TRUE(work->lock().hasLock());
  work->unlockMailbox({});
  tq::TQUserDefaults::standardUserDefaults().removeObjectForKey("LockFileRetries");
}

class FakeViewer : public MailboxViewer {
 public:
  void display() override { ++shown; }
  void close() override { ++closed; }
  int shown = 0, closed = 0;
};

TEST_F(MailboxTest, TheWindowClosingReleasesTheLock) {
  std::shared_ptr<FakeViewer> made;
  // The factory stores each viewer it makes in the local pointer, through a reference. It must be
  // unset before the test returns, or a later opening would write to a variable that is gone.
  BerkleyMailbox::setViewerFactory([&](BerkleyMailbox&) {
    made = std::make_shared<FakeViewer>();
    return made;
  });
  auto work = Mailbox::createMailboxNamed("Work");
  ASSERT_TRUE(work->open());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->shown, 1);
  EXPECT_TRUE(work->lock().hasLock());
  // Stands in for the user closing the window, with the viewer as sender. The mailbox gives up its
  // lock but keeps the viewer: the next open() takes the same object and displays it again, so the
  // count goes to 2.
  tq::NotificationCenter::defaultCenter().post(kMailboxViewerWillCloseNotification, made.get());
  EXPECT_FALSE(work->lock().hasLock());
  EXPECT_TRUE(work->open());
  EXPECT_EQ(made->shown, 2);
  EXPECT_EQ(work->viewer(), made);
  EXPECT_TRUE(work->deleteMailbox());
  EXPECT_EQ(made->closed, 1);
  BerkleyMailbox::setViewerFactory(nullptr);
}

TEST_F(MailboxTest, AFaultListsItsSubtreeOnce) {
  // Counts the requests and keeps the path and whether the user info arrived, so the test can tell
  // a fresh listing from a remembered one.
  struct Delegate : MailboxFaultDelegate {
    MailboxDictionary mailboxesAtPathUserInfo(const std::string& path, const tq::UserInfo& info) override {
      ++asked;
      seenPath = path;
      seenInfo = info.count("TQRemotePath") > 0;
      MailboxDictionary d;
      d["INBOX"] = MailboxListEntry{};
      return d;
    }
    int asked = 0;
    std::string seenPath;
    bool seenInfo = false;
  };
  auto delegate = std::make_shared<Delegate>();
  MailboxFault fault(delegate);
  fault.userInfo()["TQRemotePath"] = std::string("Mail/");
  EXPECT_EQ(fault.mailboxesAtPath("Mail/").size(), 1u);
  // The second call names another path and still gets the one remembered entry. The delegate is
  // not asked again, so its count stays at 1 and the path it saw remains "Mail/".
  EXPECT_EQ(fault.mailboxesAtPath("other").size(), 1u);
  EXPECT_EQ(delegate->asked, 1);
  EXPECT_EQ(delegate->seenPath, "Mail/");
  EXPECT_TRUE(delegate->seenInfo);
}

}  // namespace
}  // namespace mirabox
