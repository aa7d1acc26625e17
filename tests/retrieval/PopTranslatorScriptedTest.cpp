// The POP3 translator against scripted servers: the exact dialogue (plain
// and pipelined, APOP with and without a time stamp, STLS refused), and the
// faults no real server makes on demand (silence, a connection cut in the
// middle of a message, an over-long line, NUL bytes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "message/MD5.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/PopTranslator.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"

using mirabox::HostObject;
using mirabox::PopTranslator;
using mirabox::ProtocolTranslator;
using mirabox::test::AlertCapture;
using mirabox::test::answer;
using mirabox::test::ConnectionSettings;
using mirabox::test::fileContents;
using mirabox::test::makeHost;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;
using namespace std::chrono_literals;

namespace {

// Without PIPELINING the client has to wait for each reply before its next command; kPipelining
// differs in offering it. Neither list names STLS.
const char* const kCapabilities = "+OK\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n";
const char* const kPipelining = "+OK\r\nTOP\r\nUIDL\r\nPIPELINING\r\n.\r\n";

// LIST of `count` messages of `size` bytes each (small enough for every
// message the tests send, unless they say otherwise).
std::string listing(int count, int size = 1) {
  // For a count of 2 this gives "1 1", "2 1" and the terminating dot. A count of 0 gives an empty
  // listing, still with its terminator.
  std::string list = "+OK\r\n";
  for (int i = 1; i <= count; ++i) list += tq::stringWithFormat("%d %d\r\n", i, size);
  return list + ".\r\n";
}

// Greeting, CAPA, USER and PASS, STAT with `count` messages, LIST and UIDL.
std::vector<Step> loggedIn(const char* capabilities, int count) {
  // The server speaks first, so the greeting is a plain send; the replies after it each answer one
  // command. The order must match the client's, because the script does not look at which command
  // came.
  std::vector<Step> script{Step::send("+OK POP3 ready\r\n")};
  answer(script, capabilities);
  answer(script, "+OK\r\n");
  answer(script, "+OK Logged in.\r\n");
  answer(script, tq::stringWithFormat("+OK %d %d\r\n", count, count * 100));
  answer(script, listing(count));
  // The UIDL names are "uid-1", "uid-2" and so on, the same in each script, so two sessions made
  // with this function seem to hold the same messages.
  std::string uidl = "+OK\r\n";
  for (int i = 1; i <= count; ++i) uidl += tq::stringWithFormat("%d uid-%d\r\n", i, i);
  answer(script, uidl + ".\r\n");
  return script;
}

// The RETR reply for message(n) and the mailbox text of stored(n) belong together: a change to one
// needs the same change in the other.
std::string message(int number) {
  return tq::stringWithFormat(
      "+OK\r\nFrom: Sender <sender@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: %d\r\n\r\nbody "
      "%d\r\n"
      ".\r\n",
      number, number);
}

std::string stored(int number) {
  // This is 1 January 2024, 10:00:00 UTC, the Date of message(). ctime_r() writes it in local
  // time, so the expected separator follows the time zone of the machine.
  time_t t = 1704103200;
  char when[64];
  ctime_r(&t, when);
  // The text from ctime_r() ends with a line feed, which is why no "\n" stands between the time
  // and the first header line.
  return tq::stringWithFormat(
      "From sender@example.org %sFrom: Sender <sender@example.org>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\nSubject: "
      "%d\n\nbody %d\n",
      when, number, number);
}

// Members are built from top to bottom and destroyed in reverse: the settings are in force before
// anything connects and outlast the translator and the server.
struct Session {
  ConnectionSettings settings;
  AlertCapture alerts;
  std::unique_ptr<ScriptedServer> server;
  std::shared_ptr<HostObject> host;
  std::shared_ptr<ProtocolTranslator> translator;
  std::string destination;

  explicit Session(std::vector<Step> script, std::vector<std::string> defaults = {}, bool retrieveAll = true)
      : settings(10000, 100, [&] {
          // The list is completed inside the initializer because settings is the first member and
          // reads it at once; in the constructor's body it would be too late. The lock settings go
          // after the caller's own.
          defaults.insert(defaults.end(), {"-LockFileRetries", "2", "-LockFileTimeout", "1000"});
          return defaults;
        }()) {
    // The server must be running before the host is made, since its port is known only then.
    server = std::make_unique<ScriptedServer>(std::move(script));
    host = makeHost("127.0.0.1", server->port(), "ann", "secret");
    host->setRetrieveAll(retrieveAll);
    translator = ProtocolTranslator::translatorForHost(host);
    static int counter = 0;
    // Sessions get separate destinations, so fileContents() shows what one session stored and
    // nothing else.
    destination = tq::ProcessInfo::temporaryDirectory() + "/pop-scripted-" + std::to_string(counter++);
    translator->setSpoolFile(destination);
  }
  std::vector<std::string> lines() {
    // The wait lets the script run to its end first. Lines read earlier could lack the last
    // commands, such as QUIT.
    server->waitUntilDone(5s);
    return server->receivedLines();
  }
};

}  // namespace

TEST(PopTranslatorScripted, RetrievesCommandByCommandWithoutPipelining) {
  auto script = loggedIn(kCapabilities, 3);
  // Two body lines need a change on the way: "..dot" loses its stuffed dot and "From here" gets a
  // ">".
  answer(script,
         "+OK\r\nFrom: Sender <sender@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: 1\r\n\r\n"
         "..dot\r\nFrom here\r\n.\r\n");
  answer(script, "-ERR no such message\r\n");
  // The length is given by hand because of the NUL in the body: 5 for the status line, 10 for the
  // header line, 4 for two line ends, 3 + 2 for the body and 3 for the terminator make 27.
  answer(script, std::string("+OK\r\nSubject: \xff\r\n\r\nN\0L\r\n.\r\n", 27));
  answer(script, "+OK bye\r\n");
  Session s(std::move(script));
  std::vector<int> numbers;
  EXPECT_EQ(s.translator->retrieveMailFromRetrievedIndices(s.host, &numbers), 2) << s.alerts.everything();
  // The refused message 2 leaves a gap: the numbers are the server's, not a count of what was
  // stored.
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  // With retrieveAll set no TOP is sent; the messages are fetched straight away, whether read or
  // not.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n", "LIST\r\n",
                                                 "UIDL\r\n", "RETR 1\r\n", "RETR 2\r\n", "RETR 3\r\n", "QUIT\r\n"}));
  std::string text = fileContents(s.destination);
  std::string first = stored(1);
  // stored(1) ends in "body 1\n", seven characters, which are replaced by the two lines this reply
  // had instead.
  first.replace(first.find("body 1\n"), 7, ".dot\n>From here\n");
  EXPECT_EQ(text.substr(0, first.size()), first);
  // Message 3 has neither From nor Date, so its separator carries the name Mirabox and the current
  // time. The time cannot be foretold, hence the comparison of start and end alone.
  std::string third = text.substr(first.size());
  EXPECT_TRUE(tq::hasPrefix(third, "From Mirabox ")) << third;
  EXPECT_TRUE(tq::hasSuffix(third, std::string("\nSubject: \xff\n\nN\0L\n", 17))) << third;
  // A refused RETR is reported with the server's text; the others still came.
  EXPECT_TRUE(s.alerts.reported("127.0.0.1: The server refused message 2: -ERR no such message"))
      << s.alerts.everything();
}

TEST(PopTranslatorScripted, PipelinesTopAndRetrieveWhereTheServerOffersIt) {
  auto script = loggedIn(kPipelining, 3);
  // The server sends nothing until it has read three lines. A client that waited for the reply to
  // its first TOP would get none and time out.
  for (int i = 0; i < 3; ++i) script.push_back(Step::expectLine());
  // The three replies come in one piece, so the reader has to find their ends itself. "Status: RO"
  // marks message 2 as read.
  script.push_back(Step::send(
      "+OK\r\nSubject: 1\r\n\r\n.\r\n+OK\r\nSubject: 2\r\nStatus: RO\r\n\r\n.\r\n+OK\r\nSubject: 3\r\n\r\n.\r\n"));
  // The same holds for RETR: both commands have to arrive before the first message is sent.
  script.push_back(Step::expectLine());
  script.push_back(Step::expectLine());
  script.push_back(Step::send(message(1) + message(3)));
  answer(script, "+OK bye\r\n");
  Session s(std::move(script), {}, false);  // messages that were read are left
  std::vector<int> numbers;
  // Message 2 was read before and retrieveAll is off, so it is not fetched; this choice is what
  // the TOP round is for.
  EXPECT_EQ(s.translator->retrieveMailFromRetrievedIndices(s.host, &numbers), 2) << s.alerts.everything();
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n", "LIST\r\n",
                                                 "UIDL\r\n", "TOP 1 0\r\n", "TOP 2 0\r\n", "TOP 3 0\r\n", "RETR 1\r\n",
                                                 "RETR 3\r\n", "QUIT\r\n"}));
  // Replies carry no message number. That message 3 follows message 1 here shows that the second
  // reply was matched to RETR 3, not to the skipped RETR 2.
  EXPECT_EQ(fileContents(s.destination), stored(1) + stored(3));
}

TEST(PopTranslatorScripted, ChoosesTheLoginByTheGreetingAndTheHost) {
  struct Case {
    const char* name;
    const char* greeting;
    bool apop;
    bool continueAfterFailure;
    // One reply stands for one command, so a row whose client sends a command too many or too few
    // falls out of step with its script.
    std::vector<std::string> replies;  // to each command after CAPA
    bool loggedIn;
    std::vector<std::string> commands;
  } cases[] = {
      // RFC 1939's own example of the digest.
      {"APOP",
       "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n",
       true,
       false,
       {"+OK maildrop has 0 messages\r\n", "+OK 0 0\r\n", "+OK\r\n"},
       true,
       {"CAPA\r\n", "APOP ann c4c9334bac560ecc979e58001b3e22fb\r\n", "STAT\r\n", "QUIT\r\n"}},
      {"APOP without a time stamp",
       "+OK POP3 server ready\r\n",
       true,
       false,
       {"+OK\r\n"},
       false,
       {"CAPA\r\n", "QUIT\r\n"}},
      {"APOP without a time stamp, allowed to go on",
       "+OK POP3 server ready\r\n",
       true,
       true,
       {"+OK\r\n", "+OK\r\n", "+OK 0 0\r\n", "+OK\r\n"},
       true,
       {"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n", "QUIT\r\n"}},
      {"APOP refused",
       "+OK <1.2@h>\r\n",
       true,
       false,
       {"-ERR [AUTH] no\r\n", "+OK\r\n"},
       false,
       {"CAPA\r\n", "APOP ann 75ae4e9f1d8c4a0c5d2d2d2b1f1df2b1\r\n", "QUIT\r\n"}},
      // A refused password closes the connection: nothing follows it.
      {"APOP refused, allowed to go on",
       "+OK <1.2@h>\r\n",
       true,
       true,
       {"-ERR [AUTH] no\r\n", "+OK\r\n", "-ERR [AUTH] wrong\r\n"},
       false,
       {"CAPA\r\n", "APOP ann 75ae4e9f1d8c4a0c5d2d2d2b1f1df2b1\r\n", "USER ann\r\n", "PASS secret\r\n"}},
      {"USER and PASS",
       "+OK <1.2@h>\r\n",
       false,
       false,
       {"+OK\r\n", "+OK\r\n", "+OK 0 0\r\n", "+OK\r\n"},
       true,
       {"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n", "QUIT\r\n"}},
  };
  for (const auto& c : cases) {
    std::vector<Step> script{Step::send(c.greeting)};
    answer(script, kCapabilities);
    for (const auto& reply : c.replies) answer(script, reply);
    Session s(std::move(script), {"-ContinueAfterFailedAPOP", c.continueAfterFailure ? "YES" : "NO"});
    s.host->setUsesAPOP(c.apop);
    // The row with the RFC's digest is told by its stamp. The digest covers the password as well,
    // so that row needs the RFC's password in place of the session's own.
    bool rfcExample = std::string(c.greeting).find("1896") != std::string::npos;
    if (rfcExample) s.host->setPassword("tanstaaf");
    // The maildrop is empty where the login succeeds, so the result is 0 in both outcomes; the
    // commands and the alerts tell them apart.
    EXPECT_EQ(s.translator->retrieveMailFrom(s.host), 0) << c.name;
    auto lines = s.lines();
    std::vector<std::string> expected = c.commands;
    // The digest for the short stamp is worked out here: the MD5 of the stamp, brackets included,
    // followed directly by the password.
    for (auto& line : expected)
      if (tq::hasPrefix(line, "APOP ann 75ae"))
        line = "APOP ann " + mirabox::stringWithMD5Encoding("<1.2@h>secret") + "\r\n";
    EXPECT_EQ(lines, expected) << c.name << "\n" << s.alerts.everything();
    // The log entry is due exactly when APOP was wanted and the greeting has no stamp, whether or
    // not the login then goes on with USER and PASS.
    bool noStamp = std::string(c.greeting).find('<') == std::string::npos;
    EXPECT_EQ(s.alerts.logged("Server (127.0.0.1) does not support APOP authorization"), noStamp && c.apop) << c.name;
    if (!c.loggedIn) {
      EXPECT_TRUE(s.alerts.reported("127.0.0.1: ")) << c.name;
    }
  }
}

TEST(PopTranslatorScripted, ARefusedSTLSNeverFallsBackToPlainText) {
  std::vector<Step> script{Step::send("+OK ready\r\n")};
  // The server offers both STLS and USER, so the way to a login in plain text is open and the
  // client has to decline it.
  answer(script, "+OK\r\nSTLS\r\nUSER\r\n.\r\n");
  answer(script, "-ERR not now\r\n");
  answer(script, "+OK\r\n");
  Session s(std::move(script));
  s.host->setSecurity(HostObject::Security::StartTLS);
  EXPECT_EQ(s.translator->retrieveMailFrom(s.host), 0);
  // QUIT follows the refusal directly: neither the user name nor the password went over the
  // unencrypted connection.
  EXPECT_EQ(s.lines(), (std::vector<std::string>{"CAPA\r\n", "STLS\r\n", "QUIT\r\n"}));
  EXPECT_TRUE(s.alerts.reported("127.0.0.1: The server refused to start TLS: -ERR not now")) << s.alerts.everything();
}

TEST(PopTranslatorScripted, FaultsLoseNothingAndKeepWhatCameWhole) {
  struct Case {
    const char* name;
    // Steps rather than replies, because a fault can leave a message unfinished or close the
    // connection before QUIT is read.
    std::vector<Step> tail;   // after RETR 1 was answered, for RETR 2
    std::string lastMessage;  // what message 2 stores, empty when it fails
    const char* error;
  };
  // With 3000 characters the line passes the limit of 2048 set below, while the lines of message 1
  // stay far under it.
  std::string longLine(3000, 'x');
  Case cases[] = {
      {"silence", {Step::expectLine(), Step::silence(3s)}, "", "Connection timed out."},
      {"cut in the middle",
       {Step::expectLine(), Step::send("+OK\r\nSubject: 2\r\n\r\nhalf of the bo"), Step::close()},
       "",
       "The server closed the connection."},
      {"reset in the middle",
       {Step::expectLine(), Step::send("+OK\r\nSubject: 2\r\n\r\nfirst line\r\n"), Step::pause(50ms), Step::reset()},
       "",
       "reset"},
      {"over-long line",
       {Step::expectLine(), Step::send("+OK\r\nSubject: 2\r\n\r\n" + longLine + "\r\n.\r\n"), Step::silence(2s)},
       "",
       "The server sent a line that is too long."},
      {"NUL bytes",
       {Step::expectLine(), Step::send(std::string("+OK\r\nSubject: \0\r\n\r\n\0\0\r\n.\r\n", 26)), Step::expectLine(),
        Step::send("+OK\r\n")},
       std::string("From Mirabox", 12),
       nullptr},
  };
  for (auto& c : cases) {
    auto script = loggedIn(kCapabilities, 2);
    answer(script, message(1));
    for (auto& step : c.tail) script.push_back(step);
    Session s(std::move(script));
    s.translator->portHandler().setMaximumLineLength(2048);
    std::vector<int> numbers;
    // Message 1 came whole before the fault and counts in all the rows; message 2 adds to it only
    // where the row names what is stored.
    int expected = c.lastMessage.empty() ? 1 : 2;
    EXPECT_EQ(s.translator->retrieveMailFromRetrievedIndices(s.host, &numbers), expected) << c.name;
    EXPECT_EQ(numbers.size(), static_cast<size_t>(expected)) << c.name;
    std::string text = fileContents(s.destination);
    // This has to stop the test on failure: substr() below throws when the text is shorter than
    // the first message.
    ASSERT_TRUE(tq::hasPrefix(text, stored(1))) << c.name << ": " << text;
    std::string rest = text.substr(stored(1).size());
    if (c.lastMessage.empty()) {
      EXPECT_EQ(rest, "") << c.name;  // the half message was cut off
    } else {
      EXPECT_TRUE(tq::hasPrefix(rest, c.lastMessage)) << c.name;
      // The end is given with its length, 1 + 10 + 2 + 2 + 1 = 16, since the NUL bytes would cut
      // it short otherwise.
      EXPECT_TRUE(tq::hasSuffix(rest, std::string("\nSubject: \0\n\n\0\0\n", 16))) << c.name;
    }
    if (c.error) {
      EXPECT_TRUE(s.alerts.reported(c.error)) << c.name << "\n" << s.alerts.everything();
    }
    // The temporary file goes away even after a fault, as the whole messages are in the
    // destination by then.
    EXPECT_FALSE(mirabox::test::exists(s.translator->tempMailFile())) << c.name;
    // The connection must not count as logged in after a fault, or a later transaction might go on
    // with a dead one.
    EXPECT_FALSE(s.translator->portHandler().isLoggedIn()) << c.name;
  }
}

TEST(PopTranslatorScripted, AStatWithoutANumberRetrievesNothing) {
  std::vector<Step> script{Step::send("+OK ready\r\n")};
  answer(script, kCapabilities);
  answer(script, "+OK\r\n");
  answer(script, "+OK\r\n");
  // The reply is positive but holds no count. It is treated like an empty maildrop, so the next
  // reply in the script is already the one for QUIT.
  answer(script, "+OK no number\r\n");
  answer(script, "+OK\r\n");
  Session s(std::move(script));
  EXPECT_EQ(s.translator->retrieveMailFrom(s.host), 0);
  EXPECT_EQ(s.lines().back(), "QUIT\r\n");
  // With nothing to deliver, no mailbox is created.
  EXPECT_FALSE(mirabox::test::exists(s.destination));
}

TEST(PopTranslatorScripted, DeletesNothingWhenTheServerNoLongerNamesItsMessages) {
  auto first = loggedIn(kCapabilities, 2);
  answer(first, message(1));
  answer(first, message(2));
  answer(first, "+OK\r\n");
  // The translator of this session is used for the deletion too, because it remembers the UIDL
  // names of the messages it fetched.
  Session s(std::move(first));
  std::vector<int> numbers;
  ASSERT_EQ(s.translator->retrieveMailFromRetrievedIndices(s.host, &numbers), 2) << s.alerts.everything();

  // The next session's UIDL is refused: "2" can no longer be told from "1".
  std::vector<Step> second{Step::send("+OK POP3 ready\r\n")};
  answer(second, kCapabilities);
  answer(second, "+OK\r\n");
  answer(second, "+OK\r\n");
  answer(second, "+OK 2 200\r\n");
  answer(second, listing(2));
  answer(second, "-ERR not today\r\n");
  answer(second, "+OK\r\n");
  ScriptedServer server(std::move(second));
  // The same host object now leads to the second server, so for the translator this is a later
  // session with the same maildrop.
  s.host->setPort(server.port());
  s.translator->setDeleteMessages(true);
  std::optional<int> failed;
  s.translator->deleteMailFromHostFailedIndex({2}, s.host, &failed);
  // The first number that could not be deleted comes back, which tells the caller that message 2
  // is still there.
  EXPECT_EQ(failed, std::optional<int>(2));
  server.waitUntilDone(5s);
  // There is no DELE between UIDL and QUIT, although STAT and LIST still show two messages and
  // number 2 would have been accepted.
  EXPECT_EQ(server.receivedLines(), (std::vector<std::string>{"CAPA\r\n", "USER ann\r\n", "PASS secret\r\n", "STAT\r\n",
                                                              "LIST\r\n", "UIDL\r\n", "QUIT\r\n"}));
}
