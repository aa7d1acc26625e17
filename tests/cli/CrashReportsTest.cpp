// Crash reports of mirabox-cli: a child made to fault (the hidden test
// hook of the test builds) while it holds Active's lock ends with its
// signal, leaves no lock file, and leaves a report naming the faulting
// function, which the next launch completes; "crash-reports" lists, shows,
// deletes and sends one (to the SMTP sink), and nothing is sent before
// "send" is asked for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/SmtpPeer.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;
using mirabox::test::SmtpPeer;

namespace {

// Our handler, not the sanitizer's, must see the fatal signals.
constexpr const char* kSanitizerOptions =
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";

// The result of a run made to fault, with the lock paths that the child printed before it died.
struct Crashed {
  ChildProcess::Result run;
  std::vector<std::string> heldLocks;
};

// The command is an ordinary "crash-reports list"; MIRABOX_TEST_CRASH picks the fault that ends
// it. A caller therefore gets the report of this run only through a later launch with the same
// home and state folder.
Crashed crash(const std::string& home, const std::string& kind, const std::string& stateHome) {
  Crashed c;
  c.run =
      ChildProcess(MIRABOX_CLI, {"crash-reports", "list"})
          .environment({"HOME=" + home, "XDG_STATE_HOME=" + stateHome, kSanitizerOptions, "MIRABOX_TEST_CRASH=" + kind})
          .timeLimit(std::chrono::seconds(120))
          .run();
  // The child writes one "holding PATH" line for each lock, and the path begins after the 8
  // characters of the prefix. Without these lines the test could not know which files to look for.
  for (const auto& line : tq::split(c.run.err, '\n'))
    if (tq::hasPrefix(line, "holding ")) c.heldLocks.push_back(line.substr(8));
  return c;
}

// XDG_STATE_HOME is set on every call, replacing an inherited value, so no run touches the real
// state folder of whoever runs the tests.
ChildProcess::Result cli(const std::string& home, std::vector<std::string> args, const std::string& stateHome = "") {
  return ChildProcess(MIRABOX_CLI, std::move(args))
      .environment({"HOME=" + home, "XDG_STATE_HOME=" + stateHome})
      .timeLimit(std::chrono::seconds(120))
      .run();
}

// Counts the line feeds from "from" up to but not including "to", stopping at the end of the text.
// A last line without a line feed is not counted: "a\nb" gives 1.
size_t lineCount(const std::string& text, size_t from, size_t to) {
  size_t n = 0;
  for (size_t i = from; i < to && i < text.size(); ++i)
    if (text[i] == '\n') ++n;
  return n;
}

}  // namespace

TEST(CrashReports, EachFatalConditionEndsWithItsSignalAReportAndNoLockFile) {
#ifndef MIRABOX_TEST_HOOKS
  // The skip returns from the test here. Without the hook the child would run normally and every
  // case would fail.
  GTEST_SKIP() << "this build has no test hooks (MIRABOX_TEST_HOOKS)";
#endif
  struct Case {
    const char* kind;
    int signalNumber;
    const char* function;
    // Null where the report needs no further line; only the uncaught exception has one to check.
    const char* condition;
  };
  // An uncaught exception ends in std::terminate, which aborts, hence SIGABRT. Running out of
  // stack is a bad memory access, hence SIGSEGV. Both share their signal with another case, so the
  // function name is what tells the reports apart.
  const Case cases[] = {
      {"segv", SIGSEGV, "mirabox_test_fault_segv", nullptr},
      {"bus", SIGBUS, "mirabox_test_fault_bus", nullptr},
      {"ill", SIGILL, "mirabox_test_fault_ill", nullptr},
      {"fpe", SIGFPE, "mirabox_test_fault_fpe", nullptr},
      {"abort", SIGABRT, "mirabox_test_fault_abort", nullptr},
      {"exception", SIGABRT, "mirabox_test_fault_exception",
       "Condition: received an uncaught exception <std::exception>: crash test hook"},
      {"stack-overflow", SIGSEGV, "mirabox_test_fault_stack_overflow", nullptr},
  };
  // The child runs on the same system, so its report must give the same release and machine as
  // uname() does here.
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new home for each case keeps the reports apart, so the one looked at is always number 1.
    std::string home = mirabox::test::TestHome::installFreshHome();
    std::string state = home + "/state";
    std::string dir = state + "/Mirabox/crashes";
    Crashed crashed = crash(home, c.kind, state);
    // A child ended by a signal is reported as 128 plus the signal's number: 139 for SIGSEGV,
    // which is 11.
    EXPECT_EQ(crashed.run.status, 128 + c.signalNumber) << crashed.run.err;
    // Active's lock file and its dotlock were there, and are gone.
    ASSERT_EQ(crashed.heldLocks.size(), 2u) << crashed.run.err;
    // With no paths this loop would check nothing, which is why the count of two is asserted
    // first.
    for (const auto& path : crashed.heldLocks) EXPECT_FALSE(tq::FileManager::fileExists(path)) << path;

    // The next launch completes the report; "list" numbers it.
    auto list = cli(home, {"crash-reports", "list"}, state);
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(tq::hasPrefix(list.out, "1  crash-")) << list.out;
    EXPECT_EQ(lineCount(list.out, 0, list.out.size()), 1u) << list.out;
    auto show = cli(home, {"crash-reports", "show", "1"}, state);
    ASSERT_EQ(show.status, 0) << show.err;
    const std::string& report = show.out;
    // For "segv" this looks for "Signal: 11 (".
    EXPECT_NE(report.find(tq::stringWithFormat("Signal: %d (", c.signalNumber)), std::string::npos) << report;
    EXPECT_NE(report.find("Address: 0x"), std::string::npos) << report;
    // The parenthesis before the name and the offset after it pin the whole name, so a longer one
    // that merely contains it does not match.
    EXPECT_NE(report.find(std::string("(") + c.function + "+0x"), std::string::npos) << report;
    if (c.condition) {
      EXPECT_NE(report.find(c.condition), std::string::npos) << report;
    }
    EXPECT_NE(report.find("Version: Mirabox "), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("Operating system: Linux ") + u.release + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("Architecture: ") + u.machine + "\n"), std::string::npos) << report;
    size_t from = report.find("Backtrace:\n"), to = report.find("End of backtrace\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // "Backtrace:\n" is 11 characters long, so counting starts at the first frame. The limit of
    // 100 matters most for the stack overflow, whose frames could otherwise fill the report.
    EXPECT_LE(lineCount(report, from + 11, to), 100u);

    // Only the one report is left, private to the user; no pending file.
    std::vector<std::string> names = tq::FileManager::directoryContents(dir).value_or(std::vector<std::string>{});
    // A pending file that had not been cleared would be a second entry here.
    ASSERT_EQ(names.size(), 1u);
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + names[0]).c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST(CrashReports, AnOrdinaryRunLeavesNoReportAndTheHomeStateDirectoryIsTheFallback) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // Without a further word the command lists the reports.
  auto list = cli(home, {"crash-reports"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "no crash reports\n");
  // value() fails the test if the folder is missing: an ordinary run creates it but leaves nothing
  // in it, not even a pending file of its own.
  EXPECT_TRUE(tq::FileManager::directoryContents(home + "/.local/state/Mirabox/crashes").value().empty());
  // A process killed outright leaves an empty pending file; the next launch clears it.
  ASSERT_TRUE(
      tq::FileManager::writeFileAtomically(home + "/.local/state/Mirabox/crashes/.pending-999999999", "", 0600));
  EXPECT_EQ(cli(home, {"crash-reports", "list"}).out, "no crash reports\n");
  // The listing alone would not prove the cleanup, since an empty pending file might just be
  // passed over; the folder has to be empty.
  EXPECT_TRUE(tq::FileManager::directoryContents(home + "/.local/state/Mirabox/crashes").value().empty());
  // A number that is not in the list is treated like an unknown subcommand, with status 2.
  EXPECT_EQ(cli(home, {"crash-reports", "show", "1"}).status, 2);
  EXPECT_EQ(cli(home, {"crash-reports", "frobnicate"}).status, 2);
}

TEST(CrashReports, AReportIsSentOnlyWhenAskedAndOnlyToTheSetRecipient) {
#ifndef MIRABOX_TEST_HOOKS
  GTEST_SKIP() << "this build has no test hooks (MIRABOX_TEST_HOOKS)";
#endif
  SmtpPeer::Options options;
  options.user.clear();
  MIRABOX_SMTP_OR_SKIP(peer, options);
  std::string home = mirabox::test::TestHome::installFreshHome();
  std::string state = home + "/state";
  // This run leaves the report that the rest of the test works on.
  ASSERT_EQ(crash(home, "segv", state).run.status, 128 + SIGSEGV);
  // The settings leave out the recipient on purpose, so that the refusal can be tried first.
  std::vector<std::string> smtp = {"-MailHost",   "localhost",
                                   "-SMTPPort",   std::to_string(peer->plainPort()),
                                   "-SMTPCAFile", peer->certificateFile(),
                                   "-MailFrom",   "Me <me@example.org>"};
  // Works on a copy of the settings, so the words of one call do not pile up in the next.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = smtp;
    args.insert(args.end(), extra.begin(), extra.end());
    return cli(home, args, state);
  };
  // Launching, listing and showing send nothing; without a recipient "send" refuses.
  EXPECT_EQ(with({"crash-reports", "list"}).status, 0);
  EXPECT_EQ(with({"crash-reports", "show", "1"}).status, 0);
  auto refused = with({"crash-reports", "send", "1"});
  EXPECT_EQ(refused.status, 1);
  // The refusal must tell the user which setting to write.
  EXPECT_NE(refused.err.find("defaults write TQMailRecipient"), std::string::npos) << refused.err;
  EXPECT_TRUE(peer->received().empty());

  // The recipient is given as an argument setting and so holds for this run only.
  auto sent = with({"-TQMailRecipient", "crashes@example.org", "crash-reports", "send", "1"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  auto got = peer->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcptTos, std::vector<std::string>{"crashes@example.org"});
  // The envelope carries the bare address, without the name that -MailFrom gives with it.
  EXPECT_EQ(got[0].mailFrom, "me@example.org");
  EXPECT_NE(got[0].message.find("Subject: Mirabox "), std::string::npos) << got[0].message;
  EXPECT_NE(got[0].message.find("Application received signal 11 (Segmentation violation)"), std::string::npos)
      << got[0].message;
  EXPECT_NE(got[0].message.find("mirabox_test_fault_segv"), std::string::npos) << got[0].message;
  // Sent reports are kept until deleted.
  auto deleted = with({"crash-reports", "delete", "1"});
  // Number 1 is still there to be deleted, which shows that sending did not remove it.
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(with({"crash-reports", "list"}).out, "no crash reports\n");
}
