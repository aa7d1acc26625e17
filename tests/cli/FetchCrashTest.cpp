// kill -9 of "mirabox-cli fetch" at many moments of a fetch of 2,000
// messages that deletes at the server, by POP3 and by IMAP4: afterwards every message is in
// Active exactly once (none lost, none twice: the parts stored before a
// kill stay recorded, a part cut off is cut back), nothing is left on the
// server, and the mailbox and its table of contents open cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/TestHome.h"

extern char** environ;

namespace {
std::vector<std::string> baseArgs(const std::string& home) {
  return {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
}

// Starts the program, kills it with SIGKILL after the delay (if still running).
void runAndKill(const std::string& home, std::chrono::microseconds delay) {
  std::vector<std::string> args = {MIRABOX_CLI};
  for (auto& a : baseArgs(home)) args.push_back(a);
  args.push_back("fetch");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!tq::hasPrefix(*e, "HOME=")) env.emplace_back(*e);
  env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

std::multiset<std::string> subjectsIn(const std::string& mbox) {
  std::string text;
  std::multiset<std::string> out;
  if (!tq::FileManager::readFile(mbox, text)) return out;
  for (const auto& line : tq::split(text, '\n'))
    if (tq::hasPrefix(line, "Subject: crash ")) out.insert(line);
  return out;
}

// One account of the protocol, deleting after receipt, killed again and
// again, then left to finish.
void killedFetches(mirabox::test::DovecotPeer* peer, const char* protocol, int port) {
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  const int total = 2000;
  std::vector<std::string> messages;
  for (int i = 0; i < total; ++i)
    messages.push_back(tq::stringWithFormat("From: s@example.org\nSubject: crash %04d\n\n%s\n", i,
                                            std::string(2000 + (i * 37) % 6000, 'x').c_str()));
  ASSERT_TRUE(peer->deliverToMaildir("alice", messages, &why)) << why;
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto cliArgs = baseArgs(home);
  cliArgs.insert(cliArgs.end(), {"hosts", "add", "localhost", "alice", protocol, "--port",
                                 std::to_string(port), "--security", "none", "--delete-after-receipt",
                                 "--password-command", "echo wonderland"});
  ASSERT_EQ(mirabox::test::runProgram(MIRABOX_CLI, cliArgs, {"HOME=" + home}).status, 0);

  // Kills spread over the life of a fetch: start-up, login, the listing,
  // the retrieval of each part, its append to Active and its record, the
  // deletion at the server. Each run goes on from what the one before
  // stored.
  for (int delayMs : {5, 20, 40, 70, 100, 130, 170, 220, 280, 350, 430, 520, 640, 800, 1000, 1300, 1700})
    runAndKill(home, std::chrono::milliseconds(delayMs));
  // A fetch left to finish takes whatever is still on the server.
  auto args = baseArgs(home);
  args.push_back("fetch");
  auto last = mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home});
  EXPECT_EQ(last.status, 0) << last.err;

  std::string mbox = home + "/Mailboxes/Active.mbox/mbox";
  auto subjects = subjectsIn(mbox);
  std::set<std::string> distinct(subjects.begin(), subjects.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(total)) << "messages lost";
  EXPECT_EQ(subjects.size(), distinct.size()) << "messages stored twice";

  // Nothing is left on the server, and the mailbox opens as a whole.
  EXPECT_EQ(mirabox::test::runProgram(MIRABOX_CLI, args, {"HOME=" + home}).out, "0 new messages\n");
  std::string other = mirabox::test::TestHome::installFreshHome();
  auto otherHost = baseArgs(other);
  otherHost.insert(otherHost.end(),
                   {"hosts", "add", "localhost", "alice", protocol, "--port", std::to_string(port),
                    "--security", "none", "--retrieve-all", "--password-command", "echo wonderland"});
  ASSERT_EQ(mirabox::test::runProgram(MIRABOX_CLI, otherHost, {"HOME=" + other}).status, 0);
  auto otherFetch = baseArgs(other);
  otherFetch.push_back("fetch");
  EXPECT_EQ(mirabox::test::runProgram(MIRABOX_CLI, otherFetch, {"HOME=" + other}).out, "0 new messages\n");
  setenv("HOME", home.c_str(), 1);
  auto list = mirabox::test::runProgram(MIRABOX_CLI, {"list", "--all"}, {"HOME=" + home});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), static_cast<long>(total));
  auto check = mirabox::test::runProgram(MIRABOX_CLI, {"inspect", "toc", "--check", "Active"}, {"HOME=" + home});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}
}  // namespace

TEST(FetchCrash, KilledFetchesLoseNoMailAndStoreNoneTwice) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  struct Case {
    const char* protocol;
    int port;
  } cases[] = {{"POP3", peer->pop3Port()}, {"IMAP4", peer->imapPort()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    killedFetches(peer, c.protocol, c.port);
  }
}
