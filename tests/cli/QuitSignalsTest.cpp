// SIGTERM and SIGHUP in the middle of "mirabox-cli fetch" from the private
// Dovecot (POP3, deleting at the server): the fetch stops at its next safe
// point, says so and exits 1 (or, when the signal came with nothing left,
// ends as a whole fetch); the locks are released, and after a second fetch
// every message is in Active exactly once and none is left on the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;

namespace {

std::vector<std::string> withBase(const std::string& home, std::vector<std::string> args) {
  std::vector<std::string> all = {"-TimeoutRetries", "500", "-MailDirectory", home + "/spool"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::map<std::string, int> subjectCounts(const std::string& mbox) {
  std::map<std::string, int> counts;
  std::string text;
  if (!tq::FileManager::readFile(mbox, text)) return counts;
  for (const auto& line : tq::split(text, '\n'))
    if (tq::hasPrefix(line, "Subject: ")) ++counts[line.substr(9)];
  return counts;
}

}  // namespace

TEST(QuitSignals, ATerminationOrHangUpDuringAFetchLosesNothingAndReleasesTheLocks) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  constexpr int kMessages = 400;
  for (int signalNumber : {SIGTERM, SIGHUP}) {
    std::string label = signalNumber == SIGTERM ? "SIGTERM" : "SIGHUP";
    SCOPED_TRACE(label);
    std::string why;
    ASSERT_TRUE(peer->expunge("alice", &why)) << why;
    std::vector<std::string> messages;
    for (int i = 0; i < kMessages; ++i)
      messages.push_back(
          tq::stringWithFormat("From: s@example.org\nSubject: q%04d\n\n%s\n", i, std::string(2000, 'x').c_str()));
    ASSERT_TRUE(peer->deliverToMaildir("alice", messages, &why)) << why;
    std::string home = mirabox::test::TestHome::installFreshHome();
    auto added = mirabox::test::runProgram(
        MIRABOX_CLI,
        withBase(home, {"hosts", "add", "localhost", "alice", "POP3", "--port", std::to_string(peer->pop3Port()),
                        "--security", "starttls", "--ca-file", peer->certificateFile(), "--delete-after-receipt",
                        "--password-command", "echo wonderland"}),
        {"HOME=" + home});
    ASSERT_EQ(added.status, 0) << added.err;

    auto stopped = ChildProcess(MIRABOX_CLI, withBase(home, {"fetch"}))
                       .environment({"HOME=" + home})
                       .signalOnceHandledAfter(signalNumber, std::chrono::milliseconds(400))
                       .timeLimit(std::chrono::seconds(120))
                       .run();
    if (stopped.status != 0) {
      EXPECT_EQ(stopped.status, 1) << stopped.err;
      EXPECT_NE(stopped.err.find("mirabox-cli: stopped by " + label), std::string::npos) << stopped.err;
    }
    // The quit path let go of Active's lock file and dotlock.
    EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Active.mbox/.lock"));
    EXPECT_FALSE(tq::FileManager::fileExists(home + "/Mailboxes/Active.mbox/mbox.lock"));

    auto rest = mirabox::test::runProgram(MIRABOX_CLI, withBase(home, {"fetch"}), {"HOME=" + home});
    EXPECT_EQ(rest.status, 0) << rest.err;
    auto counts = subjectCounts(home + "/Mailboxes/Active.mbox/mbox");
    EXPECT_EQ(counts.size(), static_cast<size_t>(kMessages));
    for (const auto& [subject, n] : counts) EXPECT_EQ(n, 1) << subject;
    auto again = mirabox::test::runProgram(MIRABOX_CLI, withBase(home, {"fetch"}), {"HOME=" + home});
    EXPECT_EQ(again.out, "0 new messages\n") << again.err;  // nothing left on the server
  }
}
