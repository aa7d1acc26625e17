// Commands that share a mailbox take turns under its lock: two fetches at
// once, fetches during compactions and shows, and another mail program that
// appends with its dotlock and fcntl lock meanwhile leave every message in
// Active exactly once; a lock held by a live process makes a command wait
// for "MailboxLockTimeout" and then fail clearly, changing nothing. And a
// message's body comes back from `show --raw` as the server had it. Against
// the private Dovecot, in throw-away homes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

namespace {

using Clock = std::chrono::steady_clock;
using mirabox::test::RunResult;

// Puts the options shared by all runs before the command's own words and starts the program with
// the throw-away home as HOME and UTC as its zone. lockTimeout is passed on as text, in seconds,
// so a test can ask for "0.5".
RunResult cli(const std::string& home, std::vector<std::string> args, const std::string& lockTimeout = "60") {
  // Never the machine's own spool: a fetch empties it.
  std::vector<std::string> all = {"-TimeoutRetries",     "500",      "-MailDirectory", home + "/spool",
                                  "-MailboxLockTimeout", lockTimeout};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home, "TZ=UTC"});
}

std::string activeFile(const std::string& home) { return home + "/Mailboxes/Active.mbox/mbox"; }

std::string readActive(const std::string& home) {
  std::string text;
  tq::FileManager::readFile(activeFile(home), text);
  return text;
}

// How often each subject stands in the mailbox file.
std::map<std::string, int> subjects(const std::string& home) {
  // A subject that never arrived reads as 0 through the map's operator[], and one stored twice
  // reads as 2, so callers can simply compare with 1. The 9 characters cut off are "Subject: ", so
  // "Subject: alice-3" counts under "alice-3".
  std::map<std::string, int> count;
  for (const auto& line : tq::split(readActive(home), '\n'))
    if (tq::hasPrefix(line, "Subject: ")) ++count[line.substr(9)];
  return count;
}

// Registers one of the peer's users as an account, with a password command that echoes the
// password found in the peer's user list. An ASSERT leaves only this function, so after a failure
// the calling test runs on with the failure recorded.
void addAccount(const std::string& home, mirabox::test::DovecotPeer& peer, const std::string& user,
                const std::string& protocol, bool deleteAfterReceipt) {
  std::string password;
  for (const auto& u : peer.users())
    if (u.name == user) password = u.password;
  // Any protocol other than "POP3" gets the IMAP port.
  int port = protocol == "POP3" ? peer.pop3Port() : peer.imapPort();
  std::vector<std::string> args = {"hosts",
                                   "add",
                                   "localhost",
                                   user,
                                   protocol,
                                   "--port",
                                   std::to_string(port),
                                   "--ca-file",
                                   peer.certificateFile(),
                                   "--password-command",
                                   "echo " + password};
  if (deleteAfterReceipt) args.push_back("--delete-after-receipt");
  auto r = cli(home, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

unsigned newMessages(const RunResult& r) {
  // Stays 0 when the output doesn't begin with a count, so a fetch that printed no such line adds
  // nothing to a sum. "20 new messages" gives 20, as the pattern needs only the singular.
  unsigned n = 0;
  sscanf(r.out.c_str(), "%u new message", &n);
  return n;
}

// Another mail program's append, as mutt and the programs on Debian's
// dotlockfile make it: the dotlock "mbox.lock" made exclusively, then the
// file opened and locked with fcntl, the message written after an empty
// line, synced, and both locks let go. False when the locks were not had
// by the deadline.
bool appendAsAnotherProgram(const std::string& mbox, const std::string& message, Clock::time_point deadline) {
  std::string dotlock = mbox + ".lock";
  int lock;
  // O_EXCL makes creating the file and finding it absent one step, so two programs can't both get
  // the dotlock. EEXIST means that somebody holds it and is worth another try; any other error,
  // such as a missing directory, ends the attempt at once. The deadline is looked at only after a
  // failed try, so at least one is made.
  while ((lock = ::open(dotlock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)) < 0) {
    if (errno != EEXIST || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // From here on a failure only clears ok and falls through to the end, because the dotlock is
  // ours now and has to be unlinked on every path.
  bool ok = ::write(lock, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  ::close(lock);
  // Opened only once the dotlock is held: if its last holder replaced the mailbox by renaming a
  // new file over it, an earlier descriptor would still point at the old one. There is no O_CREAT,
  // so the mailbox must exist.
  int fd = ::open(mbox.c_str(), O_RDWR | O_APPEND);
  // The zeroed l_start and l_len, together with SEEK_SET, make the lock cover the whole file,
  // however far it grows.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // F_SETLK returns at once instead of blocking, which lets the loop keep to the deadline. Past
  // the deadline ok turns false and ends the loop after one more short sleep.
  while (ok && fd >= 0 && ::fcntl(fd, F_SETLK, &fl) != 0) {
    if (Clock::now() > deadline) ok = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ok = ok && fd >= 0;
  if (ok) {
    // The size is read only under both locks; taken earlier, it could be out of date by the time
    // the last byte is looked up.
    struct stat st;
    char last = '\n';
    ::fstat(fd, &st);
    // An empty file keeps the initial line feed in last and needs nothing in front. A file ending
    // in "body" without a line feed gets one first, or the new "From " line would be glued to that
    // text and not start a message.
    if (st.st_size > 0) ok = ::pread(fd, &last, 1, st.st_size - 1) == 1;
    std::string bytes = (last == '\n' ? "" : "\n") + message;
    ok = ok && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  }
  if (fd >= 0) ::close(fd);  // lets the fcntl lock go
  ::unlink(dotlock.c_str());
  // The locks go in the reverse order of their taking: the dotlock is removed last, after the data
  // is synced and the descriptor closed.
  return ok;
}

// Both fetches use the same account and home, so they compete for the server's messages as well as
// for Active.
TEST(MailboxLocks, TwoFetchesAtOnceStoreEachMessageOnce) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  struct Case {
    const char* protocol;
    const char* user;
  };
  for (const Case& c : {Case{"POP3", "alice"}, Case{"IMAP4", "bob"}}) {
    SCOPED_TRACE(c.protocol);
    std::string why;
    // Emptying the user's mailbox first makes 20 the exact number to expect, whatever it held
    // before.
    ASSERT_TRUE(peer->expunge(c.user, &why)) << why;
    for (int i = 0; i < 20; ++i)
      ASSERT_TRUE(
          peer->deliver(c.user, tq::stringWithFormat("From: s@example.org\nSubject: %s-%d\n\nbody\n", c.user, i), &why))
          << why;
    std::string home = mirabox::test::TestHome::installFreshHome();
    addAccount(home, *peer, c.user, c.protocol, /*deleteAfterReceipt=*/true);
    RunResult results[2];
    // A generous wait: on a loaded machine one fetch may outlast the default.
    std::thread other([&] { results[1] = cli(home, {"-MailboxLockTimeout", "60", "fetch"}); });
    results[0] = cli(home, {"-MailboxLockTimeout", "60", "fetch"});
    // results[1] belongs to the other thread until this join; only then may both results be read.
    other.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    // How the messages are shared out is left open: 20 and 0 is as good as 12 and 8. A message
    // reported by both fetches would push the sum above 20.
    EXPECT_EQ(newMessages(results[0]) + newMessages(results[1]), 20u) << results[0].out << results[1].out;
    auto count = subjects(home);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(count[tq::stringWithFormat("%s-%d", c.user, i)], 1) << i;
  }
}

// Four threads work on one home at the same time, each starting its last round before a common
// deadline and finishing it afterwards. The checks on the file come after all four have been
// joined, when nothing writes to it any more.
TEST(MailboxLocks, FetchesCompactionsShowsAndAnotherMailProgramTakeTurns) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  std::string home = mirabox::test::TestHome::installFreshHome();
  addAccount(home, *peer, "alice", "POP3", /*deleteAfterReceipt=*/true);
  // Active starts with messages that the compactions remove one by one.
  std::string doomed;
  for (int i = 0; i < 12; ++i)
    doomed +=
        tq::stringWithFormat("From d@x Thu Dec 31 04:24:21 2026\nFrom: d@example.org\nSubject: doomed-%d\n\nd\n\n", i);
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(activeFile(home), doomed, 0600));

  auto deadline = Clock::now() + std::chrono::seconds(4);
  // Each counter is raised by one thread and tells the final checks how many subjects of its kind
  // to expect or to miss.
  std::atomic<int> delivered{0}, appended{0}, removed{0};
  std::vector<std::string> problems;
  std::mutex problemsMutex;
  // Threads collect failures here under the mutex, and the test reports them together after the
  // joins.
  auto problem = [&](const std::string& what, const RunResult& r) {
    std::lock_guard<std::mutex> g(problemsMutex);
    problems.push_back(what + " exited " + std::to_string(r.status) + ": " + r.err);
  };

  std::thread fetcher([&] {
    while (Clock::now() < deadline) {
      // Each round of deliveries is followed by a fetch, even when the deadline passes in between,
      // so no delivered message is left waiting on the server at the end.
      for (int j = 0; j < 3; ++j) {
        std::string error;
        // The number is taken before the delivery is tried, so a failed delivery is also missed by
        // the final count, besides being noted as a problem.
        int n = delivered++;
        if (!peer->deliver("alice", tq::stringWithFormat("From: s@example.org\nSubject: m-%d\n\nbody\n", n), &error))
          problem("deliver " + error, {});
      }
      auto r = cli(home, {"fetch"});
      if (r.status != 0) problem("fetch", r);
    }
  });
  std::thread compactor([&] {
    while (Clock::now() < deadline) {
      auto r = cli(home, {"list"});
      if (r.status != 0) problem("list", r);
      std::string number;
      for (const auto& line : tq::split(r.out, '\n')) {
        auto fields = tq::split(line, '\t');
        // The list is tab-separated, with the message number in field 0 and the subject in field
        // 4. The first doomed message is chosen afresh in each round, since a compaction shifts
        // the numbers behind the removed one.
        if (fields.size() > 4 && tq::hasPrefix(fields[4], "doomed-")) {
          number = fields[0];
          break;
        }
      }
      if (number.empty()) break;
      // Numbers change only by compaction, and only this thread compacts.
      if ((r = cli(home, {"delete", number})).status != 0) problem("delete " + number, r);
      r = cli(home, {"compact"});
      if (r.status != 0) problem("compact", r);
      // Counted from what the command reports, so that the messages left in the file can be
      // checked against its own claim.
      if (tq::hasPrefix(r.out, "1 messages removed")) ++removed;
    }
  });
  std::thread shower([&] {
    for (int round = 1; Clock::now() < deadline; ++round) {
      // Showing marks read: a write of the table too.
      auto r = round % 2 ? cli(home, {"show", "1"}) : cli(home, {"show", "--raw", "1"});
      if (r.status != 0) problem("show", r);
    }
  });
  std::thread other([&] {
    for (int k = 0; Clock::now() < deadline; ++k) {
      std::string message = tq::stringWithFormat(
          "From other@x Thu Dec 31 04:24:21 2026\nFrom: other@example.org\nSubject: other-%d\n\nappended\n\n", k);
      // The extra 30 seconds keep a slow turn near the end from being taken for a lock that never
      // came.
      if (!appendAsAnotherProgram(activeFile(home), message, deadline + std::chrono::seconds(30))) {
        std::lock_guard<std::mutex> g(problemsMutex);
        problems.push_back("the other program did not get the locks");
        break;
      }
      // Raised only after a complete append, and a failure ends the loop, so the subjects other-0
      // to other-(appended - 1) are exactly those to look for.
      ++appended;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  fetcher.join();
  compactor.join();
  shower.join();
  other.join();
  EXPECT_TRUE(problems.empty()) << tq::join(problems, "\n");

  auto count = subjects(home);
  for (int n = 0; n < delivered; ++n) EXPECT_EQ(count[tq::stringWithFormat("m-%d", n)], 1) << "m-" << n;
  for (int k = 0; k < appended; ++k) EXPECT_EQ(count[tq::stringWithFormat("other-%d", k)], 1) << "other-" << k;
  int doomedLeft = 0;
  for (int i = 0; i < 12; ++i) {
    int c = count[tq::stringWithFormat("doomed-%d", i)];
    EXPECT_LE(c, 1);
    doomedLeft += c;
  }
  // After 5 reported removals, 7 of the 12 must still be there: fewer means that a message was
  // lost, more that a removal was undone by another writer.
  EXPECT_EQ(doomedLeft, 12 - removed);
  EXPECT_GT(delivered, 0);
  EXPECT_GT(appended, 0);
  // The mailbox and its table open cleanly and agree.
  auto listed = cli(home, {"list", "--all"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(cli(home, {"inspect", "toc", "--check", "Active"}).status, 0);
  size_t messages = 0;
  for (const auto& [subject, n] : count) messages += static_cast<size_t>(n);
  // The output ends in a line feed, so the split yields one empty piece too many: 3 messages give
  // 4 pieces. With --all, messages marked deleted are listed too, as they still stand in the file.
  EXPECT_EQ(tq::split(listed.out, '\n').size() - 1, messages);
}

TEST(MailboxLocks, ALockHeldByALiveProcessMakesCommandsWaitThenFailAndChangesNothing) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  // These wait on the server during the whole test, to show at the end that a refused fetch took
  // nothing.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(
        peer->deliver("alice", tq::stringWithFormat("From: s@example.org\nSubject: kept-%d\n\nbody\n", i), &why));
  std::string home = mirabox::test::TestHome::installFreshHome();
  addAccount(home, *peer, "alice", "POP3", /*deleteAfterReceipt=*/true);
  tq::FileManager::createDirectoryWithPath(home + "/Mailboxes/Active.mbox");
  std::string mailbox = "From a@x Thu Dec 31 04:24:21 2026\nSubject: one\n\nbody\n\n";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(activeFile(home), mailbox, 0600));
  ASSERT_EQ(cli(home, {"list"}).status, 0);  // the table exists
  std::string table;
  // Kept byte for byte, to be compared after each refused command.
  ASSERT_TRUE(tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/TableOfContents", table));

  struct Holder {
    const char* what;
    std::string file;
    std::string contents;
    std::string expected;
  };
  std::string pid = std::to_string(getpid());  // this test: a process that runs
  // The first file carries host, user and process number separated by commas, and the expected
  // error quotes the user and the number. The dotlock carries only a process number, so its error
  // names the lock file instead. Both use this test's own number, which makes the holder a live
  // process.
  std::vector<Holder> holders = {
      {"another Mirabox", home + "/Mailboxes/Active.mbox/.lock", tq::ProcessInfo::hostName() + ",Someone Else," + pid,
       "is in use by process " + pid + " (Someone Else on host"},
      {"another mail program's dotlock", activeFile(home) + ".lock", pid + "\n",
       "is locked by another mail program (its lock file " + activeFile(home) + ".lock)"},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.what);
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(holder.file, holder.contents, 0644));
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"show", "1"},
                                          {"delete", "1"},
                                          {"compact"},
                                          {"inspect", "toc", "Active"},
                                          {"fetch"}}) {
      SCOPED_TRACE(args[0]);
      auto started = Clock::now();
      auto r = cli(home, args, "0.5");
      double waited = std::chrono::duration<double>(Clock::now() - started).count();
      // inspect toc reads a current table of a mailbox in use without it.
      if (args[0] == "inspect") {
        EXPECT_EQ(r.status, 0) << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.err.find(holder.expected), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("MailboxLockTimeout"), std::string::npos) << r.err;
      // The lower bound shows that the command used up its whole wait before giving up. The upper
      // one is loose enough for a slow machine, yet would catch a command that ignored the 0.5 and
      // waited the usual 60 seconds.
      EXPECT_GE(waited, 0.5);
      EXPECT_LT(waited, 20.0);
      EXPECT_EQ(readActive(home), mailbox);
      std::string now;
      tq::FileManager::readFile(home + "/Mailboxes/Active.mbox/TableOfContents", now);
      EXPECT_EQ(now, table);
    }
    // Listing the mailbox tree reads no mailbox: it does not wait.
    auto tree = cli(home, {"mailboxes"}, "0.5");
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(tree.out, "Active\nDrafts\nOutgoing\n");
    std::string left;
    // The lock file must outlast the refused commands unchanged. The test then removes it itself,
    // so that the next holder is tried alone.
    ASSERT_TRUE(tq::FileManager::readFile(holder.file, left));
    EXPECT_EQ(left, holder.contents);  // never broken
    ::unlink(holder.file.c_str());
  }
  // Nothing was taken from the server meanwhile.
  auto r = cli(home, {"fetch"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both messages arrive only now, with the locks gone, so none of the refused fetches had removed
  // them from the server.
  EXPECT_EQ(r.out, "2 new messages\n");
  EXPECT_EQ(subjects(home)["kept-1"], 1);
}

TEST(MailboxLocks, BodiesComeBackByteForByteOverIMAPAndPOP3) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  struct Case {
    std::string body;
    std::string shown;  // what the mailbox format must change: "From " escaped, a last line ended
  };
  std::vector<Case> cases = {
      {"first\nstart\n", "first\nstart\n"},
      {"text\n\n", "text\n\n"},
      {"text\n\n\n", "text\n\n\n"},
      {"", ""},
      {"\n", "\n"},
      {"From here\nthere\n", ">From here\nthere\n"},
      {"no final line feed", "no final line feed\n"},
  };
  std::string why;
  // Both users get the same bodies, and the subject carries user and index: "bob-5" is the case
  // with the "From " line, fetched over IMAP.
  for (const char* user : {"alice", "bob"}) {
    ASSERT_TRUE(peer->expunge(user, &why)) << why;
    for (size_t i = 0; i < cases.size(); ++i)
      ASSERT_TRUE(peer->deliver(
          user, tq::stringWithFormat("From: s@example.org\nSubject: %s-%zu\n\n", user, i) + cases[i].body, &why))
          << why;
  }
  std::string home = mirabox::test::TestHome::installFreshHome();
  addAccount(home, *peer, "alice", "POP3", false);
  addAccount(home, *peer, "bob", "IMAP4", false);
  auto r = cli(home, {"fetch"});
  ASSERT_EQ(r.status, 0) << r.err;
  // One fetch serves both accounts: 7 cases for 2 users make 14 messages.
  ASSERT_EQ(r.out, tq::stringWithFormat("%zu new messages\n", 2 * cases.size()));
  size_t checked = 0;
  for (size_t n = 1; n <= 2 * cases.size(); ++n) {
    r = cli(home, {"show", "--raw", std::to_string(n)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first empty line ends the header. The header keeps the line feed of its last line, which
    // the subject search below needs, and the body starts right after the empty line, so line
    // feeds of its own stay in it.
    size_t split = r.out.find("\n\n");
    ASSERT_NE(split, std::string::npos) << r.out;
    std::string header = r.out.substr(0, split + 1), body = r.out.substr(split + 2);
    // The order in which the accounts' messages land in Active is not assumed; each message finds
    // its case by its subject.
    for (const char* user : {"alice", "bob"})
      for (size_t i = 0; i < cases.size(); ++i)
        if (header.find(tq::stringWithFormat("\nSubject: %s-%zu\n", user, i)) != std::string::npos) {
          EXPECT_EQ(body, cases[i].shown) << user << " " << i;
          ++checked;
        }
  }
  // A message whose subject matched no case would have skipped the comparison unnoticed; this
  // count brings it to light.
  EXPECT_EQ(checked, 2 * cases.size());
}

}  // namespace
