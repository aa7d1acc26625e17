// The POP2 translator against scripted servers (no POP2 server exists to
// test against): the exact dialogue of a retrieval (HELO, READ, RETR, ACKS,
// QUIT), deletion afterwards with ACKD of only the messages that were
// stored, refusals, and a connection cut in the middle of a message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/Pop2Translator.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"

using mirabox::HostObject;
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

// The last fixed line, "Fromage", begins with "From" but has no space after it, to show how far
// the quoting in the stored file reaches. The extra text makes a message with the same number but
// different content.
std::string message(int number, const std::string& extra = "") {
  return tq::stringWithFormat(
             "From: Sender <sender@example.org>\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nSubject: %d\r\n\r\nbody "
             "%d\r\nFromage\r\n",
             number, number) +
         extra;
}

// What message(number) must look like in the mbox file: line ends become bare line feeds and
// "Fromage" gets a ">", while the From: header stays as it is. The separator takes its address and
// time from the From and Date headers, with the day padded to two columns.
std::string stored(int number) {
  return tq::stringWithFormat(
      "From sender@example.org Mon Jan  1 10:00:00 2024\nFrom: Sender <sender@example.org>\nDate: Mon, 1 Jan 2024 "
      "10:00:00 +0000\nSubject: %d\n\nbody %d\n>Fromage\n",
      number, number);
}

// READ n answered with the length, RETR with the bytes, the acknowledgement
// with the next length.
void serve(std::vector<Step>& script, const std::string& bytes) {
  // The length has to be exact, because the bytes that follow RETR carry no end mark and the
  // client can only count them.
  answer(script, tq::stringWithFormat("=%zu\r\n", bytes.size()));
  answer(script, bytes);
  script.push_back(Step::expectLine());  // RETR's bytes were sent; this reads ACKS or ACKD
  // Length 0 here does not end the session. The client works from the count that HELO returned and
  // asks for each message with its own READ.
  script.push_back(Step::send("=0\r\n"));
}

// The number after "#" tells the client how many messages to ask for; with 2 it sends READ 1 and
// READ 2.
std::vector<Step> greetedAndLoggedIn(int count) {
  std::vector<Step> script{Step::send("+ POP2 ready\r\n")};
  answer(script, tq::stringWithFormat("#%d messages\r\n", count));
  return script;
}

std::shared_ptr<HostObject> pop2Host(const ScriptedServer& server) {
  // The password contains a space on purpose: it goes out unquoted, as "HELO alice pass word".
  auto host = makeHost("127.0.0.1", server.port(), "alice", "pass word", HostObject::Security::None, "POP2");
  host->setRetrieveAll(true);
  return host;
}

std::string newDestination() {
  // Static, so each call in the process gives a new name and no test compares a file that an
  // earlier one has written to.
  static int counter = 0;
  return tq::ProcessInfo::temporaryDirectory() + "/pop2-mbox-" + std::to_string(counter++);
}

std::vector<std::string> said(const ScriptedServer& server) { return server.receivedLines(); }

}  // namespace

TEST(Pop2TranslatorScripted, RetrievesWithACKSAndDeletesAfterwardsWithACKD) {
  ConnectionSettings settings;
  AlertCapture alerts;
  // Fix the separator's time zone.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the changed TZ now; not every time function is required to look at
  // it by itself.
  tzset();
  auto retrieval = greetedAndLoggedIn(2);
  // READ 1, RETR: the bytes; ACKS.
  serve(retrieval, message(1));
  serve(retrieval, message(2));
  retrieval.push_back(Step::expectLine());  // QUIT
  retrieval.push_back(Step::close());
  ScriptedServer server(retrieval);
  auto host = pop2Host(server);
  // Even with this set, the retrieval must send ACKS, which keeps the messages. Deletion is a
  // separate session, started further down by an explicit call with the retrieved numbers.
  host->setDeleteAfterReceipt(true);
  auto translator = ProtocolTranslator::translatorForHost(host);
  ASSERT_EQ(translator->protocol(), "POP2");
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  std::vector<int> numbers;
  ASSERT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 2) << alerts.everything();
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(fileContents(destination), stored(1) + stored(2));
  // Waiting comes before looking at the received lines, because the final QUIT may still be on its
  // way when the retrieval returns.
  ASSERT_TRUE(server.waitUntilDone());
  // Nothing is deleted before the messages are stored.
  EXPECT_EQ(said(server), (std::vector<std::string>{"HELO alice pass word\r\n", "READ 1\r\n", "RETR\r\n", "ACKS\r\n",
                                                     "READ 2\r\n", "RETR\r\n", "ACKS\r\n", "QUIT\r\n"}));

  // The deletion: message 2 is no longer the one fetched, so only 1 goes.
  auto deletion = greetedAndLoggedIn(2);
  // To delete, the client reads each message again and compares it with what it fetched. Message 1
  // is identical and gets ACKD; message 2 has grown a line and gets ACKS, so the server keeps it.
  serve(deletion, message(1));
  serve(deletion, message(2, "changed\r\n"));
  deletion.push_back(Step::expectLine());
  deletion.push_back(Step::close());
  ScriptedServer second(deletion);
  // The second server listens on a port of its own, so the host is pointed there before the same
  // translator connects again.
  host->setConfiguredPort(second.port());
  host->setPort(second.port());
  std::optional<int> failed;
  translator->deleteMailFromHostFailedIndex(numbers, host, &failed);
  // The failure is given as the message number, not as a position in the list, and it does not
  // undo the deletion of message 1.
  EXPECT_EQ(failed, 2);
  ASSERT_TRUE(second.waitUntilDone());
  EXPECT_EQ(said(second), (std::vector<std::string>{"HELO alice pass word\r\n", "READ 1\r\n", "RETR\r\n", "ACKD\r\n",
                                                     "READ 2\r\n", "RETR\r\n", "ACKS\r\n", "QUIT\r\n"}));
  EXPECT_TRUE(alerts.reported("Message 2 is not the one that was fetched")) << alerts.everything();
  // The password was sent in the HELO line of both sessions, but must not appear in any alert.
  EXPECT_EQ(alerts.everything().find("pass word"), std::string::npos);
}

TEST(Pop2TranslatorScripted, RefusalsAndCutConnections) {
  ConnectionSettings settings;
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* name;
    std::vector<Step> script;
    int retrieved;
    const char* reported;  // nullptr: nothing
    std::string stored;  // what reaches the destination
  };
  std::vector<Case> cases;
  {
    std::vector<Step> s{Step::send("+ POP2 ready\r\n")};
    answer(s, "- Permission denied\r\n");
    // Reads the one line that the client still sends after the refusal.
    s.push_back(Step::expectLine());
    cases.push_back({"HELO refused", s, 0, "127.0.0.1: Permission denied", ""});
  }
  {
    std::vector<Step> s{Step::send("- go away\r\n")};
    cases.push_back({"greeting refused", s, 0, "127.0.0.1: go away", ""});
  }
  {
    auto s = greetedAndLoggedIn(2);
    // A length of 0 means there is nothing to fetch: the client skips RETR, goes on to READ 2 and
    // raises no alert.
    answer(s, "=0\r\n");  // READ 1: nothing there
    serve(s, message(2));
    s.push_back(Step::expectLine());
    cases.push_back({"a message of length 0", s, 1, nullptr, stored(2)});
  }
  {
    auto s = greetedAndLoggedIn(2);
    // A "-" in answer to READ is treated like an empty message: it is passed over quietly and
    // message 2 still arrives.
    answer(s, "- no such message\r\n");
    serve(s, message(2));
    s.push_back(Step::expectLine());
    cases.push_back({"READ refused", s, 1, nullptr, stored(2)});
  }
  {
    auto s = greetedAndLoggedIn(1);
    // A "+" is neither a length nor a refusal, so the client cannot tell where the session stands.
    // It reports the message and retrieves nothing.
    answer(s, "+ what\r\n");
    cases.push_back({"READ answered oddly", s, 0, "Problem fetching message 1.", ""});
  }
  {
    auto s = greetedAndLoggedIn(2);
    serve(s, message(1));
    answer(s, tq::stringWithFormat("=%zu\r\n", message(2).size()));
    s.push_back(Step::expectLine());
    // Only 40 bytes of the announced length arrive before the close. Message 1 was acknowledged
    // earlier and stays in the file, and the part of message 2 must not be there.
    s.push_back(Step::send(message(2).substr(0, 40)));
    s.push_back(Step::close());
    cases.push_back({"cut in the middle of message 2", s, 1, "127.0.0.1:", stored(1)});
  }
  {
    auto s = greetedAndLoggedIn(1);
    answer(s, tq::stringWithFormat("=%zu\r\n", message(1).size()));
    answer(s, message(1));
    s.push_back(Step::expectLine());
    // All the bytes have arrived, yet the message is neither counted nor stored: it only counts
    // once the server has accepted the ACKS.
    s.push_back(Step::send("- cannot keep it\r\n"));
    s.push_back(Step::expectLine());
    cases.push_back({"ACKS refused", s, 0, nullptr, ""});
  }
  {
    std::vector<Step> s{Step::send("+ POP2 ready\r\n")};
    // Accepted, but without the "#" and number there is no telling which messages to READ, so the
    // session fails with an alert.
    answer(s, "+ no count\r\n");
    cases.push_back({"HELO without a count", s, 0, "did not say how many", ""});
  }
  for (auto& c : cases) {
    AlertCapture alerts;
    ScriptedServer server(c.script);
    auto host = pop2Host(server);
    host->setDeleteAfterReceipt(true);
    auto translator = ProtocolTranslator::translatorForHost(host);
    std::string destination = newDestination();
    translator->setSpoolFile(destination);
    std::vector<int> numbers;
    EXPECT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), c.retrieved) << c.name << "\n"
                                                                                         << alerts.everything();
    // The list of numbers must agree with the returned count, since a caller uses it to decide
    // what to delete.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(c.retrieved)) << c.name;
    // Without an expected report, silence is demanded only where something was retrieved. The
    // "ACKS refused" case retrieves nothing and leaves open whether an alert appears.
    if (c.reported) {
      EXPECT_TRUE(alerts.reported(c.reported)) << c.name << "\n" << alerts.everything();
    } else if (c.retrieved) {
      EXPECT_TRUE(alerts.everything().empty()) << c.name << "\n" << alerts.everything();
    }
    // A message cut off half-way leaves nothing of itself behind.
    EXPECT_EQ(fileContents(destination), c.stored) << c.name;
    server.waitUntilDone(2s);
    // Deletion after receipt is switched on for these hosts, so this shows that no retrieval
    // deletes by itself, whether it succeeds or breaks off.
    for (const auto& line : server.receivedLines()) EXPECT_NE(line, "ACKD\r\n") << c.name;
  }
}

TEST(Pop2TranslatorScripted, CannotListHeaders) {
  AlertCapture alerts;
  // No scripted server is started: the refusal is expected from the translator itself, as an alert
  // that names the host and a false result.
  auto host = makeHost("pop2.example.org", 109, "alice", "x", HostObject::Security::None, "POP2");
  auto translator = ProtocolTranslator::translatorForHost(host);
  EXPECT_FALSE(translator->retrieveHeadersFrom(host));
  EXPECT_TRUE(alerts.reported("pop2.example.org: listing of messages is not supported on this host."))
      << alerts.everything();
  EXPECT_EQ(ProtocolTranslator::gaugeValue(), 1000u);
}
