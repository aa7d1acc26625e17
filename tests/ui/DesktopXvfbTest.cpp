// The real desktop program on a private X display (Xvfb): a home whose
// Active mailbox was fetched from the private Dovecot by mirabox-cli, then
// mirabox started on it; the rows its list paints first must be the fetched
// messages, and signal 15 must end it through the ordinary quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv[0] with its input from /dev/null and both outputs appended to the log; returns the
// process number or -1. argv[0] must be a path, since posix_spawn does not search PATH, and env is
// the child's entire environment: nothing is inherited from the test.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
  std::vector<char*> args, envp;
  // The arrays hold pointers into the caller's strings, which must therefore live until
  // posix_spawn returns. Both arrays need the closing null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending matters because the X server and the desktop program write to the same log; neither
  // overwrites the other's lines.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The actions run in the order they were added, so descriptor 1 is already the log when it is
  // copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid undefined on failure, so -1 is put back.
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child (bounded); its exit status, or -1 (then it is killed).
int waitFor(pid_t pid, int seconds) {
  auto until = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (Clock::now() < until) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A death by signal becomes 128 plus its number: an unhandled signal 15 gives 143, which
    // cannot be mistaken for an ordinary exit with 0.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught, so the blocking waitpid that follows ends and leaves no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string findXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// The calls share one home and one spool directory, so "fetch" finds the host that "hosts add"
// stored before it.
mirabox::test::RunResult cli(const std::string& home, std::vector<std::string> args) {
  std::vector<std::string> all = {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
  all.insert(all.end(), args.begin(), args.end());
  return mirabox::test::runProgram(MIRABOX_CLI, all, {"HOME=" + home});
}

}  // namespace

TEST(DesktopOnXvfb, TheListShowsTheMessagesFetchedFromDovecot) {
  std::string xvfb = findXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (apt-get install xvfb)";
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  // Messages left from an earlier run would spoil the exact count of 3 expected from the fetch.
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  const char* subjects[] = {"Quarterly figures", "Lunch on Friday?", "Re: the new build"};
  for (const char* s : subjects)
    ASSERT_TRUE(peer->deliver(
        "alice", tq::stringWithFormat("From: Ann Example <ann@example.org>\nSubject: %s\n\nbody\n", s), &why))
        << why;
  std::string home = mirabox::test::TestHome::installFreshHome();
  mkdir((home + "/spool").c_str(), 0700);
  auto r = cli(home, {"hosts", "add", "localhost", "alice", "POP3", "--port", std::to_string(peer->pop3Port()),
                      "--security", "starttls", "--ca-file", peer->certificateFile(), "--delete-after-receipt",
                      "--password-command", "echo wonderland"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = cli(home, {"fetch"});
  ASSERT_EQ(r.out, "3 new messages\n") << r.err;

  // A display of our own: the first number without a lock file.
  int display = 0;
  // Stops at the first free number: with lock files for 120 and 121 it takes 122. If all up to 399
  // are taken, display stays 0 and the assertion fails.
  for (int d = 120; d < 400 && !display; ++d)
    if (access(tq::stringWithFormat("/tmp/.X%d-lock", d).c_str(), F_OK) != 0) display = d;
  ASSERT_NE(display, 0);
  std::string log = home + "/desktop.log", rows = home + "/first-rows";
  pid_t x = spawn({xvfb, ":" + std::to_string(display), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                  {"PATH=/usr/bin:/bin"}, log);
  ASSERT_GT(x, 0);
  // Failed assertions return from the test, and this destructor still ends the X server then. It
  // is created only after the process number was checked, because kill() with -1 would signal
  // every process the user may signal.
  struct KillX {
    pid_t pid;
    ~KillX() {
      kill(pid, SIGTERM);
      waitFor(pid, 10);
    }
  } killX{x};
  std::string socket = tq::stringWithFormat("/tmp/.X11-unix/X%d", display);
  // Waits up to 10 s (100 times 100 ms) for the server's socket; a program started earlier could
  // not connect.
  for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(access(socket.c_str(), F_OK), 0) << "Xvfb did not start";

  mkdir((home + "/run").c_str(), 0700);
  // In a sanitizer build a leak found at exit gives a nonzero exit status, which the last check of
  // the test would report.
  std::vector<std::string> env = {"HOME=" + home,
                                  "DISPLAY=:" + std::to_string(display),
                                  "XDG_RUNTIME_DIR=" + home + "/run",
                                  "MIRABOX_FIRST_ROWS=" + rows,
                                  "PATH=/usr/bin:/bin",
                                  "LSAN_OPTIONS=suppressions=" MIRABOX_SOURCE_DIR "/tests/ui/lsan.supp",
                                  "ASAN_OPTIONS=detect_leaks=1"};
  pid_t app = spawn({MIRABOX_DESKTOP, "-MailDirectory", home + "/spool"}, env, log);
  ASSERT_GT(app, 0);
  std::string painted;
  auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && !tq::FileManager::readFile(rows, painted))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Sent whether or not rows were painted, and before the assertions, so the program has ended and
  // its log is complete when a failure prints it.
  kill(app, SIGTERM);
  int status = waitFor(app, 30);
  std::string output;
  tq::FileManager::readFile(log, output);
  ASSERT_FALSE(painted.empty()) << "no rows painted; the program said:\n" << output;
  // The rows are separated by tabs and count from 1, so the first must read "1", "Ann Example",
  // "Quarterly figures". EXPECT lets the loop report each missing row.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(painted.find(tq::stringWithFormat("%d\tAnn Example\t%s\n", i + 1, subjects[i])), std::string::npos)
        << painted;
  EXPECT_EQ(status, 0) << output;  // signal 15 runs the ordinary quit
}
