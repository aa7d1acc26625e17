// mirabox-cli fetch and send against hostile servers: scripted ones (for
// every protocol) that trickle their greeting or login reply a byte at a
// time, fall silent, claim counts their listing does not bear out, send
// endless or over-long lines, cut a message short with a lone dot or a
// closed connection, or refuse; and the real Dovecot stopped, behind an
// untrusted or wrongly pinned certificate, or on a host that does not
// exist. Each run must end within its time-out with bounded memory, exit 1
// and name the failing source once with the server's text and what to do.
// The time and peak memory of each run are asserted (generous limits):
// they are what these cases are about. A termination signal stops a
// waiting fetch at once, storing what arrived whole and deleting nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "peers/ScriptedServer.h"
#include "support/ChildProcess.h"
#include "support/TestHome.h"

using mirabox::test::ChildProcess;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;
using namespace std::chrono_literals;

namespace {

// One step may take 10 ms x 100 = 1 s; every case below ends within a few
// steps, so a run taking longer than kTimeLimit waited for something the
// time-out should have ended. A drip lasts far longer than that.
const std::vector<std::string> kShortTimeouts = {"-TimeoutMilliseconds", "10000", "-TimeoutRetries", "100"};
const std::vector<std::string> kShortFetch = {"-TimeoutMilliseconds", "10000", "-TimeoutRetries", "100", "fetch"};
constexpr auto kTimeLimit = 6s;
// The program (address-sanitized) needs a few tens of megabytes; the faults
// below drove it to gigabytes.
constexpr long kMemoryLimitKilobytes = 400 * 1024;

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Home {
  std::string path = mirabox::test::TestHome::installFreshHome();

  std::vector<std::string> settings(std::vector<std::string> more) const {
    std::vector<std::string> all = {"-MailDirectory",   path + "/spool", "-LockFileRetries", "2",
                                    "-LockFileTimeout", "1000"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  mirabox::test::RunResult cli(std::vector<std::string> args) const {
    return mirabox::test::runProgram(MIRABOX_CLI, settings(std::move(args)), {"HOME=" + path});
  }
  ChildProcess::Result measured(std::vector<std::string> args, int signalNumber = 0,
                                std::chrono::milliseconds after = 0ms) const {
    // With a signal: sent once mirabox-cli handles it (a slow start under a
    // sanitizer on a loaded machine must not meet the signal's default
    // action). Without one: the peak memory is measured (the signal would
    // reach the measuring program first).
    ChildProcess child(MIRABOX_CLI, settings(std::move(args)));
    child.environment({"HOME=" + path}).timeLimit(120s);
    if (signalNumber)
      child.signalOnceHandledAfter(signalNumber, after);
    else
      child.measurePeakMemory();
    return child.run();
  }
  void addHost(const std::string& host, const std::string& protocol, int port, std::vector<std::string> options,
               const std::string& password = "secret") const {
    std::vector<std::string> args = {
        "hosts",           "add", host, "alice", protocol, "--port", std::to_string(port), "--password-command",
        "echo " + password};
    args.insert(args.end(), options.begin(), options.end());
    auto r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string active() const {
    std::string text;
    tq::FileManager::readFile(path + "/Mailboxes/Active.mbox/mbox", text);
    return text;
  }
};

// --- The dialogues, up to where a fault comes in ------------------------------

void answer(std::vector<Step>& s, const std::string& reply) {
  s.push_back(Step::expectLine());
  s.push_back(Step::send(reply));
}

const std::string kMessage1 = "Subject: m1\r\n\r\nbody one\r\n";
const std::string kMessage2 = "Subject: m2\r\n\r\nbody two\r\n";

std::vector<Step> pop3Greeting() { return {Step::send("+OK POP3 ready\r\n")}; }

std::vector<Step> pop3LoggedIn() {
  auto s = pop3Greeting();
  answer(s, "+OK\r\nUIDL\r\nUSER\r\n.\r\n");
  answer(s, "+OK\r\n");
  answer(s, "+OK logged in\r\n");
  return s;
}

// Two messages listed with their true sizes.
std::vector<Step> pop3Listed() {
  auto s = pop3LoggedIn();
  answer(s, tq::stringWithFormat("+OK 2 %zu\r\n", kMessage1.size() + kMessage2.size()));
  answer(s, tq::stringWithFormat("+OK\r\n1 %zu\r\n2 %zu\r\n.\r\n", kMessage1.size(), kMessage2.size()));
  answer(s, "+OK\r\n1 u1\r\n2 u2\r\n.\r\n");
  return s;
}

std::vector<Step> imap4Greeting() { return {Step::send("* OK IMAP4rev1 ready\r\n")}; }

std::vector<Step> imap4LoggedIn() {
  auto s = imap4Greeting();
  s.push_back(Step::reply("* CAPABILITY IMAP4rev1\r\n$TAG OK done\r\n"));
  s.push_back(Step::reply("$TAG OK [CAPABILITY IMAP4rev1] logged in\r\n"));
  return s;
}

std::vector<Step> imap4Listed() {
  auto s = imap4LoggedIn();
  s.push_back(Step::reply("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n$TAG OK [READ-WRITE] done\r\n"));
  s.push_back(Step::reply(
      tq::stringWithFormat("* 1 FETCH (UID 10 RFC822.SIZE %zu FLAGS ())\r\n* 2 FETCH (UID 11 RFC822.SIZE %zu "
                           "FLAGS ())\r\n$TAG OK\r\n",
                           kMessage1.size(), kMessage2.size())));
  return s;
}

std::string imap4Literal(int number, int uid, const std::string& message) {
  return tq::stringWithFormat("* %d FETCH (UID %d BODY[] {%zu}\r\n", number, uid, message.size()) + message;
}

std::vector<Step> pop2Greeting() { return {Step::send("+ POP2 ready\r\n")}; }

std::vector<Step> imap2Greeting() { return {Step::send("* OK IMAP2 ready\r\n")}; }

const char* const kProtocols[] = {"POP3", "IMAP4", "POP2", "IMAP2"};

std::vector<Step> greeting(const std::string& protocol) {
  if (protocol == "POP3") return pop3Greeting();
  if (protocol == "IMAP4") return imap4Greeting();
  if (protocol == "POP2") return pop2Greeting();
  return imap2Greeting();
}

// The command that carries the password, and nothing after it.
std::vector<Step> beforeLoginReply(const std::string& protocol) {
  if (protocol == "POP3") {
    auto s = pop3Greeting();
    answer(s, "+OK\r\nUSER\r\n.\r\n");
    answer(s, "+OK\r\n");
    s.push_back(Step::expectLine());  // PASS
    return s;
  }
  if (protocol == "IMAP4") {
    auto s = imap4Greeting();
    s.push_back(Step::reply("* CAPABILITY IMAP4rev1\r\n$TAG OK done\r\n"));
    s.push_back(Step::expectLine());  // LOGIN
    return s;
  }
  auto s = greeting(protocol);
  s.push_back(Step::expectLine());  // HELO, LOGIN
  return s;
}

struct Case {
  std::string name;
  std::string protocol;
  std::vector<Step> script;
  std::string error;                // a part of what stderr must say
  std::vector<std::string> stored;  // subjects that must be in Active afterwards
};

std::vector<Case> fetchCases() {
  std::vector<Case> cases;
  std::string dripped = "+OK " + std::string(200, 'z') + "\r\n";
  for (std::string protocol : kProtocols) {
    // The whole time-out is the step's, however the bytes trickle in.
    std::vector<Step> s{Step::drip(dripped, 50ms)};
    cases.push_back({"a greeting that drips", protocol, s, "Connection timed out.", {}});
    s = beforeLoginReply(protocol);
    s.push_back(Step::drip(dripped, 50ms));
    cases.push_back({"a login reply that drips", protocol, s, "Connection timed out.", {}});
    s = greeting(protocol);
    s.push_back(Step::silence(20s));
    cases.push_back({"silence after the greeting", protocol, s, "Connection timed out.", {}});
    // 5 MiB without a line feed: over the line cap, never held whole.
    s = {Step::repeat(std::string(64 * 1024, 'x'), 80), Step::silence(10s)};
    cases.push_back({"an over-long greeting", protocol, s, "The server sent a line that is too long.", {}});
  }
  {
    auto s = pop3LoggedIn();
    answer(s, "+OK 100000000 1000\r\n");
    answer(s, "+OK\r\n1 500\r\n2 500\r\n.\r\n");
    s.push_back(Step::silence(10s));
    cases.push_back(
        {"a count the listing does not bear out", "POP3", s, "The server counts 100000000 messages but lists 2.", {}});
    s = pop3LoggedIn();
    answer(s, "+OK 4294967295 0\r\n");
    answer(s, "-ERR no listing here\r\n");
    s.push_back(Step::silence(10s));
    cases.push_back({"a count beyond any mailbox, unlisted", "POP3", s, "more than 1000000 are not believed", {}});
  }
  {
    auto s = imap4LoggedIn();
    s.push_back(Step::reply("* 100000000 EXISTS\r\n$TAG OK [READ-WRITE] done\r\n"));
    s.push_back(
        Step::reply("* 1 FETCH (UID 10 RFC822.SIZE 40 FLAGS ())\r\n* 2 FETCH (UID 11 RFC822.SIZE 40 FLAGS "
                    "())\r\n$TAG OK\r\n"));
    s.push_back(Step::silence(10s));
    cases.push_back(
        {"a count the listing does not bear out", "IMAP4", s, "The server counts 100000000 messages but lists 2.", {}});
    s = imap2Greeting();
    s.push_back(Step::reply("$TAG OK logged in\r\n"));
    s.push_back(Step::reply("* 100000000 EXISTS\r\n$TAG OK done\r\n"));
    s.push_back(
        Step::reply("* 1 FETCH (INTERNALDATE \"1-Jan-2024 10:00:00 +0000\" RFC822.SIZE 40 FLAGS ())\r\n$TAG "
                    "OK\r\n"));
    s.push_back(Step::silence(10s));
    cases.push_back(
        {"a count the listing does not bear out", "IMAP2", s, "The server counts 100000000 messages but lists 1.", {}});
    s = pop2Greeting();
    answer(s, "#100000000 messages\r\n");
    s.push_back(Step::silence(10s));
    cases.push_back({"a count beyond any mailbox", "POP2", s, "more than 1000000 are not believed", {}});
  }
  {
    auto s = pop3Listed();
    answer(s, "+OK\r\n" + kMessage1 + ".\r\n");
    answer(s, "+OK\r\nSubject: m2\r\n\r\nhalf of the bo");
    s.push_back(Step::close());
    cases.push_back(
        {"a connection closed in the middle of a message", "POP3", s, "The server closed the connection.", {"m1"}});
    // The server did not stuff a line of a single dot: the message looks
    // complete, but it is shorter than the listing said.
    s = pop3Listed();
    answer(s, "+OK\r\n" + kMessage1 + ".\r\n");
    answer(s, "+OK\r\nSubject: m2\r\n\r\n.\r\nbody two\r\n.\r\n");
    s.push_back(Step::silence(10s));
    cases.push_back({"a lone dot inside a message", "POP3", s, "Message 2 ended after", {"m1"}});
    s = pop3Listed();
    answer(s, "-ERR no such message\r\n");
    answer(s, "+OK\r\n" + kMessage2 + ".\r\n");
    answer(s, "+OK bye\r\n");
    cases.push_back({"a refused RETR", "POP3", s, "The server refused message 1: -ERR no such message", {"m2"}});
    s = pop3Listed();
    answer(s, "+OK\r\n" + kMessage1 + ".\r\n");
    answer(s, "+OK\r\n" + kMessage2 + ".\r\n");
    // Both are stored and recorded: the session lists the mailbox again and
    // deletes them.
    answer(s, tq::stringWithFormat("+OK 2 %zu\r\n", kMessage1.size() + kMessage2.size()));
    answer(s, tq::stringWithFormat("+OK\r\n1 %zu\r\n2 %zu\r\n.\r\n", kMessage1.size(), kMessage2.size()));
    answer(s, "+OK\r\n1 u1\r\n2 u2\r\n.\r\n");
    answer(s, "+OK\r\n");  // DELE 1
    answer(s, "+OK\r\n");  // DELE 2
    // Refused, the QUIT leaves both messages on the server.
    answer(s, "-ERR cannot end the session now\r\n");
    cases.push_back({"a refused QUIT",
                     "POP3",
                     s,
                     "The server refused to end the session: -ERR cannot end the session now",
                     {"m1", "m2"}});
    s = pop3Listed();
    answer(s, "+OK\r\n" + kMessage1 + ".\r\n");
    s.push_back(Step::expectLine());
    s.push_back(Step::send("+OK\r\nSubject: m2\r\n\r\n"));
    s.push_back(Step::repeat(std::string(64 * 1024, 'y'), 80));
    s.push_back(Step::silence(10s));
    cases.push_back({"an over-long line in a message", "POP3", s, "The server sent a line that is too long.", {"m1"}});
  }
  {
    auto s = imap4Listed();
    s.push_back(Step::reply(imap4Literal(1, 10, kMessage1) + ")\r\n$TAG OK\r\n"));
    s.push_back(Step::reply(imap4Literal(2, 11, kMessage2).substr(0, 40)));
    s.push_back(Step::close());
    cases.push_back({"a connection closed in the middle of a message", "IMAP4", s, "", {"m1"}});
    s = imap4Listed();
    s.push_back(Step::reply("$TAG NO [UNAVAILABLE] gone\r\n"));
    s.push_back(Step::reply(imap4Literal(2, 11, kMessage2) + ")\r\n$TAG OK\r\n"));
    s.push_back(Step::reply("* BYE\r\n$TAG OK\r\n"));
    cases.push_back({"a refused FETCH", "IMAP4", s, "Problem fetching message 1.", {"m2"}});
  }
  {
    auto s = pop2Greeting();
    answer(s, "#2 messages\r\n");
    answer(s, tq::stringWithFormat("=%zu\r\n", kMessage1.size()));
    answer(s, kMessage1);
    answer(s, "=0\r\n");  // ACKS
    answer(s, tq::stringWithFormat("=%zu\r\n", kMessage2.size()));
    answer(s, kMessage2.substr(0, 12));
    s.push_back(Step::close());
    cases.push_back({"a connection closed in the middle of a message", "POP2", s, "", {"m1"}});
  }
  return cases;
}

}  // namespace

TEST(HostileServers, EveryFaultOfAFetchEndsInTimeWithBoundedMemoryAndIsNamedOnce) {
  for (auto& c : fetchCases()) {
    std::string label = c.protocol + ", " + c.name;
    Home home;
    ScriptedServer server(c.script);
    ASSERT_NE(server.port(), 0) << label;
    // Delete-after-receipt: a failing source must delete nothing.
    home.addHost("127.0.0.1", c.protocol, server.port(),
                 {"--security", "none", "--retrieve-all", "--delete-after-receipt"});
    auto run = home.measured(kShortFetch);
    EXPECT_EQ(run.status, 1) << label << "\n" << run.err;
    EXPECT_LT(run.elapsed, kTimeLimit) << label;
    EXPECT_LT(run.peakKiB, kMemoryLimitKilobytes) << label;
    EXPECT_EQ(occurrences(run.err, "alice@127.0.0.1"), 1u) << label << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "mirabox-cli: alice@127.0.0.1: "), 1u) << label << "\n" << run.err;
    if (!c.error.empty()) {
      EXPECT_NE(run.err.find(c.error), std::string::npos) << label << "\n" << run.err;
    }
    EXPECT_EQ(run.err.find(".cpp:"), std::string::npos) << label << "\n" << run.err;  // no log record
    EXPECT_LT(run.err.size(), 2000u) << label << "\n" << run.err;
    std::string active = home.active();
    for (const auto& subject : c.stored)
      EXPECT_NE(active.find("Subject: " + subject + "\n"), std::string::npos) << label << "\n" << active;
    EXPECT_EQ(occurrences(active, "\nSubject: "), c.stored.size()) << label << "\n" << active;
    // Nothing was deleted: no second session, no deletion command (but
    // where the deletions were sent for stored messages and the server then
    // refused to end the session, which for POP3 undoes them).
    EXPECT_EQ(server.acceptedConnections(), 1) << label;
    if (c.name == std::string("a refused QUIT")) continue;
    for (const auto& line : server.receivedLines()) {
      EXPECT_FALSE(tq::hasPrefix(line, "DELE") || line.find("Deleted") != std::string::npos ||
                   tq::hasPrefix(line, "ACKD"))
          << label << ": " << line;
    }
  }
}

TEST(HostileServers, AnSMTPServerThatDripsOrFloodsEndsTheSendInTimeShowingOnlyTheStartOfItsReply) {
  struct SendCase {
    std::string name;
    std::vector<Step> script;
    std::string error;
  };
  auto greeted = [] { return std::vector<Step>{Step::send("220 smtp.example.org ready\r\n"), Step::expectLine()}; };
  std::vector<SendCase> cases;
  cases.push_back(
      {"a greeting that drips", {Step::drip("220 " + std::string(200, 'z') + "\r\n", 50ms)}, "Connection timed out."});
  {
    auto s = greeted();
    s.push_back(Step::drip("250-" + std::string(200, 'z') + "\r\n", 50ms));
    cases.push_back({"an EHLO reply that drips", s, "Connection timed out."});
  }
  {
    // 1,000 continuation lines of a megabyte each.
    auto s = greeted();
    s.push_back(Step::repeat("250-" + std::string(1024 * 1024, 'm') + "\r\n", 1000));
    cases.push_back({"continuation lines of a megabyte", s, "The server sent a line that is too long."});
  }
  {
    auto s = greeted();
    s.push_back(Step::send(repeated("250-short\r\n", 1000) + "250 end\r\n"));
    s.push_back(Step::silence(10s));
    cases.push_back({"a thousand continuation lines", s, "The server's reply has more than 300 lines"});
  }
  {
    auto s = greeted();
    s.push_back(Step::send(repeated("250-" + std::string(1000, 'k') + "\r\n", 200) + "250 end\r\n"));
    s.push_back(Step::silence(10s));
    cases.push_back({"a reply of 200 kilobytes", s, "The server's reply is longer than 65536 bytes"});
  }
  {
    auto s = greeted();
    s.push_back(Step::send("250-smtp.example.org\r\n250 8BITMIME\r\n"));
    answer(s, "250 ok\r\n");
    answer(s, repeated("550-5.1.1 " + std::string(100, 'r') + "\r\n", 250) + "550 5.1.1 no such user\r\n");
    s.push_back(Step::expectLine());
    s.push_back(Step::send("221 bye\r\n"));
    cases.push_back({"a long refusal", s, "550-5.1.1 rrrr"});
  }
  for (auto& c : cases) {
    Home home;
    ScriptedServer server(c.script);
    std::string letter = home.path + "/letter.eml";
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(letter, "To: bob@example.org\nSubject: hi\n\nhello\n", 0600));
    std::vector<std::string> args = kShortTimeouts;
    args.insert(args.end(), {"-MailHost", "127.0.0.1", "-SMTPPort", std::to_string(server.port()), "-SMTPSecurity",
                             "none", "-MailFrom", "me@example.org", "send", letter});
    auto run = home.measured(args);
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_LT(run.elapsed, kTimeLimit) << c.name;
    EXPECT_LT(run.peakKiB, kMemoryLimitKilobytes) << c.name;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << "\n" << run.err.substr(0, 3000);
    // Only the start of what the server said is shown.
    EXPECT_LT(run.err.size(), 4000u) << c.name;
  }
}

TEST(HostileServers, ATerminationSignalStopsAWaitingFetchAtOnceKeepingWhatArrived) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    std::string label = signalNumber == SIGTERM ? "SIGTERM" : "SIGINT";
    Home home;
    // The first message arrives whole; then the server says nothing more,
    // and the default time-out (five minutes) would keep the fetch waiting.
    auto s = pop3Listed();
    answer(s, "+OK\r\n" + kMessage1 + ".\r\n");
    s.push_back(Step::expectLine());
    s.push_back(Step::silence(30s));
    ScriptedServer server(s);
    home.addHost("127.0.0.1", "POP3", server.port(),
                 {"--security", "none", "--retrieve-all", "--delete-after-receipt"});
    auto run = home.measured({"fetch"}, signalNumber, 4s);  // well into the silence, even on a busy machine
    EXPECT_NE(run.status, 0) << label << "\n" << run.err;
    EXPECT_GT(run.afterSignal, 0ms) << label << ": ended before the signal\n" << run.err;
    EXPECT_LT(run.afterSignal, 3000ms) << label;  // at the next safe point; generous for a loaded machine
    EXPECT_NE(run.err.find("mirabox-cli: stopped by " + label), std::string::npos) << label << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "alice@127.0.0.1"), 1u) << label << "\n" << run.err;
    std::string active = home.active();
    EXPECT_NE(active.find("Subject: m1\n"), std::string::npos) << label << "\n" << active << run.out << run.err;
    EXPECT_EQ(server.acceptedConnections(), 1) << label;
    for (const auto& line : server.receivedLines()) EXPECT_FALSE(tq::hasPrefix(line, "DELE")) << label;
  }
}

TEST(HostileServers, AFailingRealServerIsNamedOnceWithWhatToDo) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  auto stopped = mirabox::test::DovecotPeer::start({}, &why);
  ASSERT_TRUE(stopped) << why;
  int stoppedPort = stopped->pop3Port();
  stopped.reset();  // the server is gone: nothing listens on its port any more
  std::string fingerprint = tq::lowercase(peer->certificateFingerprint());
  fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
  struct RealCase {
    const char* name;
    std::string host;
    std::string protocol;
    int port;
    std::vector<std::string> options;
    std::vector<std::string> said;  // parts of the one error line
  } cases[] = {
      {"a stopped server",
       "127.0.0.1",
       "POP3",
       stoppedPort,
       {"--security", "none"},
       {"Connection refused", "check that the server is running", "--port"}},
      {"an unknown host",
       "nohost.invalid",
       "POP3",
       110,
       {"--security", "none"},
       {"nohost.invalid was not found", "hosts list"}},
      {"implicit TLS with an untrusted certificate",
       "localhost",
       "POP3",
       peer->pop3sPort(),
       {"--security", "tls"},
       {"could not be verified", fingerprint, "--ca-file", "--fingerprint"}},
      {"a certificate that does not match the pin",
       "localhost",
       "IMAP4",
       peer->imapsPort(),
       {"--security", "tls", "--fingerprint", std::string(64, 'a')},
       {"does not match the pinned fingerprint", fingerprint, "--ca-file", "--fingerprint"}},
      {"implicit TLS to a plain port",
       "localhost",
       "POP3",
       peer->pop3Port(),
       {"--security", "tls"},
       {"TLS handshake", "--security"}},
      {"STARTTLS with an untrusted certificate",
       "localhost",
       "IMAP4",
       peer->imapPort(),
       {"--security", "starttls"},
       {"could not be verified", fingerprint, "--ca-file", "--fingerprint"}},
  };
  for (const auto& c : cases) {
    Home home;
    home.addHost(c.host, c.protocol, c.port, c.options);
    auto run = home.measured(kShortFetch);
    EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, "0 new messages\n") << c.name;
    EXPECT_LT(run.elapsed, kTimeLimit) << c.name;
    std::string account = "alice@" + c.host;
    EXPECT_EQ(occurrences(run.err, account), 1u) << c.name << "\n" << run.err;
    EXPECT_EQ(occurrences(run.err, "\n"), 1u) << c.name << "\n" << run.err;  // one line, once
    for (const auto& part : c.said)
      EXPECT_NE(run.err.find(part), std::string::npos) << c.name << ": " << part << "\n" << run.err;
  }
}

TEST(HostileServers, MessagesARealServerSendsWholePassTheSizeCheck) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  // What makes the bytes on the wire differ from the stored ones: stuffed
  // dots, a lone dot, CR LF and bare LF line ends, no final line end, an
  // empty body, long lines.
  std::vector<std::string> messages = {
      "Subject: dots\n\n.leading dot\n..two dots\n.\nafter a lone dot\n",
      "Subject: no final line end\n\nlast line without one",
      "Subject: crlf\r\n\r\nwindows\r\nlines\r\n",
      "Subject: empty body\n\n",
      "Subject: long\n\n" + std::string(200000, 'L') + "\n" + repeated(".x\n", 1000),
  };
  for (const auto& m : messages) ASSERT_TRUE(peer->deliver("alice", m, &why)) << why;
  Home home;
  home.addHost("localhost", "POP3", peer->pop3Port(),
               {"--security", "starttls", "--ca-file", peer->certificateFile(), "--delete-after-receipt"},
               "wonderland");
  auto run = home.measured(kShortFetch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, tq::stringWithFormat("%zu new messages\n", messages.size())) << run.err;
  std::string active = home.active();
  for (const char* subject : {"dots", "no final line end", "crlf", "empty body", "long"})
    EXPECT_NE(active.find(std::string("Subject: ") + subject + "\n"), std::string::npos) << subject;
  EXPECT_NE(active.find("\n.\nafter a lone dot\n"), std::string::npos);
  // Every message was whole, so every one was deleted.
  run = home.measured(kShortFetch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "0 new messages\n");
}

TEST(HostileServers, ASignalAtAnyMomentOfARealFetchLosesNothing) {
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  constexpr int kMessages = 60;
  std::string body = repeated(std::string(99, 'b') + "\n", 2000);  // 200 KB: the fetch takes a while
  for (int i = 1; i <= kMessages; ++i)
    ASSERT_TRUE(peer->deliver("alice", tq::stringWithFormat("Subject: s%d\n\n", i) + body, &why)) << why;
  Home home;
  home.addHost("localhost", "POP3", peer->pop3Port(),
               {"--security", "starttls", "--ca-file", peer->certificateFile(), "--delete-after-receipt"},
               "wonderland");
  // Stopped while logging in, fetching, storing or deleting: whatever it
  // had deleted at the server is stored.
  for (auto after : {300ms, 600ms, 900ms, 1300ms}) {
    auto run = home.measured({"fetch"}, SIGTERM, after);
    if (run.afterSignal > 0ms) {
      // Stopped, saying so; or the signal came when the fetch had nothing
      // left to do, and it ended as a whole fetch ends.
      if (run.status == 0)
        EXPECT_NE(run.out.find("new message"), std::string::npos) << after.count() << " ms\n" << run.out;
      else
        EXPECT_NE(run.err.find("stopped"), std::string::npos) << after.count() << " ms\n" << run.err;
      EXPECT_LT(run.afterSignal, 3000ms) << after.count() << " ms";  // generous: a loaded machine
    }
  }
  auto run = home.measured(kShortFetch);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string active = home.active();
  for (int i = 1; i <= kMessages; ++i)
    EXPECT_NE(active.find(tq::stringWithFormat("\nSubject: s%d\n", i)), std::string::npos) << "lost: s" << i;
  EXPECT_EQ(home.measured(kShortFetch).out, "0 new messages\n");  // and the server is empty
}
