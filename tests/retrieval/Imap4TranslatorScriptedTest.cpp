// The IMAP4 translator against scripted servers, for what Dovecot does not
// do on demand: a greeting that refuses, untagged responses in an order of
// the server's choosing, and a connection cut in the middle of a literal.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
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

namespace {

// 31 bytes with their CRLFs, and that is the number the literals announce; the RFC822.SIZE 40 in
// the listing differs from it. The body line that starts with "From " has to come out as ">From
// me" in the stored file, with bare line feeds.
const std::string kMessage = "Subject: one\r\n\r\nFrom me\r\nline\r\n";

// Greeting, CAPABILITY, LOGIN, SELECT of two messages, their UIDs (tags go
// on from the CAPABILITY before LOGIN: none repeats on the connection).
std::vector<Step> selectedTwo() {
  // The greeting is sent unasked; each answer() after it goes with one client command, which makes
  // four command lines before a test's own replies begin.
  std::vector<Step> s{Step::send("* OK IMAP4rev1 ready\r\n")};
  answer(s, "* CAPABILITY IMAP4rev1 UIDPLUS\r\nA000001 OK done\r\n");
  answer(s, "A000002 OK [CAPABILITY IMAP4rev1 UIDPLUS] logged in\r\n");
  answer(s, "* FLAGS (\\Seen \\Deleted)\r\n* OK [UIDVALIDITY 7] ok\r\n* 2 EXISTS\r\n* 0 RECENT\r\nA000003 OK [READ-WRITE] done\r\n");
  // Message 2 is listed before message 1, so a UID has to be matched by the sequence number in its
  // response. Matched by order of arrival, message 1 would get UID 11.
  answer(s, "* 2 FETCH (UID 11 RFC822.SIZE 40 FLAGS ())\r\n* 1 FETCH (UID 10 RFC822.SIZE 40 FLAGS (\\Seen))\r\nA000004 OK\r\n");
  return s;
}

// Drops everything up to and including the first line feed. Without a line feed, find gives npos,
// npos + 1 wraps to 0 and the whole string comes back.
std::string separatorFree(const std::string& stored) { return stored.substr(stored.find('\n') + 1); }

}  // namespace

TEST(Imap4TranslatorScripted, RetrievalFaults) {
  ConnectionSettings settings;
  struct Case {
    const char* name;
    std::vector<Step> script;
    int retrieved;
    const char* reported;
    std::string stored;  // without the separator line
  };
  std::vector<Case> cases;
  {
    // The script ends with the greeting: no command is expected from a client that was turned
    // away.
    std::vector<Step> s{Step::send("* BYE too busy\r\n")};
    cases.push_back({"a greeting that refuses", s, 0, "refused the connection: * BYE too busy", ""});
  }
  {
    auto s = selectedTwo();
    // The closing parenthesis follows directly on the 31st byte of the literal, so the reader must
    // go back to parsing the list at exactly that point.
    answer(s, tq::stringWithFormat("* 1 FETCH (UID 10 FLAGS (\\Seen) BODY[] {%zu}\r\n", kMessage.size()) + kMessage +
                  ")\r\nA000005 OK\r\n");
    // Announces 31 bytes but sends only the first 10, "Subject: o", before the close. Message 1
    // was complete and must stay stored and counted, while no part of message 2 may show in the
    // file.
    answer(s, tq::stringWithFormat("* 2 FETCH (UID 11 BODY[] {%zu}\r\n", kMessage.size()) + kMessage.substr(0, 10));
    s.push_back(Step::close());
    cases.push_back({"a literal cut short", s, 1, "localhost:", "Subject: one\n\n>From me\nline\n"});
  }
  {
    auto s = selectedTwo();
    // A tagged NO ends this one fetch but not the session: the client is expected to go on with
    // message 2 under the next tag, A000006.
    answer(s, "A000005 NO [UNAVAILABLE] gone\r\n");
    // Here the UID comes after the literal, so the list has to be read to its end before the
    // message can be matched to its UID.
    answer(s, tq::stringWithFormat("* 2 FETCH (BODY[] {%zu}\r\n", kMessage.size()) + kMessage +
                  " UID 11)\r\nA000006 OK\r\n");
    answer(s, "* BYE\r\nA000007 OK\r\n");
    cases.push_back({"a refused fetch", s, 1, "Problem fetching message 1.", "Subject: one\n\n>From me\nline\n"});
  }
  // The loop variable must be a reference: its address minus that of cases[0] gives the case's
  // index for the file name, which a copy could not provide. A file for each case keeps one case's
  // messages out of the next one's comparison.
  for (auto& c : cases) {
    AlertCapture alerts;
    ScriptedServer server(c.script);
    auto host = makeHost("localhost", server.port(), "alice", "secret", HostObject::Security::None, "IMAP4");
    host->setRetrieveAll(true);
    auto translator = ProtocolTranslator::translatorForHost(host);
    std::string destination = tq::ProcessInfo::temporaryDirectory() + "/imap-scripted-" + std::to_string(&c - &cases[0]);
    translator->setSpoolFile(destination);
    EXPECT_EQ(translator->retrieveMailFrom(host), c.retrieved) << c.name << "\n" << alerts.everything();
    EXPECT_TRUE(alerts.reported(c.reported)) << c.name << "\n" << alerts.everything();
    std::string stored = fileContents(destination);
    EXPECT_EQ(stored.empty() ? "" : separatorFree(stored), c.stored) << c.name;
    server.waitUntilDone();
  }
}

// Messages are asked for as {2, 1}, and the UID set is expected in that same order, 11,10. This
// also proves that the listing, which arrived in reverse, was matched by sequence number.
TEST(Imap4TranslatorScripted, DeletionMarksByUIDAndExpungesOnlyWhenEveryMarkWasTaken) {
  ConnectionSettings settings;
  struct Case {
    const char* name;
    // In the accepted case the server says "* 1 EXPUNGE" twice, because removing message 1
    // renumbers message 2 to 1.
    std::vector<std::string> replies;  // to UID STORE, UID EXPUNGE, LOGOUT
    // Empty when all deletions succeeded. When the STORE is refused it holds 2, the first number
    // in the request and not the lowest.
    std::optional<int> failed;
    std::vector<std::string> sent;  // after the UID listing
  } cases[] = {
      {"accepted",
       {"A000005 OK\r\n", "* 1 EXPUNGE\r\n* 1 EXPUNGE\r\nA000006 OK\r\n", "* BYE\r\nA000007 OK\r\n"},
       std::nullopt,
       {"A000005 UID STORE 11,10 +FLAGS.SILENT (\\Deleted)\r\n", "A000006 UID EXPUNGE 11,10\r\n",
        "A000007 LOGOUT\r\n"}},
      {"STORE refused", {"A000005 NO [CANNOT] read-only\r\n"}, 2,
       {"A000005 UID STORE 11,10 +FLAGS.SILENT (\\Deleted)\r\n"}},
  };
  for (const auto& c : cases) {
    AlertCapture alerts;
    auto script = selectedTwo();
    for (const auto& r : c.replies) answer(script, r);
    ScriptedServer server(script);
    auto host = makeHost("localhost", server.port(), "alice", "secret", HostObject::Security::None, "IMAP4");
    auto translator = ProtocolTranslator::translatorForHost(host);
    translator->setDeleteMessages(true);
    std::optional<int> failed;
    translator->deleteMailFromHostFailedIndex({2, 1}, host, &failed);
    EXPECT_EQ(failed, c.failed) << c.name << "\n" << alerts.everything();
    server.waitUntilDone();
    auto lines = server.receivedLines();
    // Guards the iterator arithmetic below: begin() + 4 would run past the end if the client had
    // stopped before the UID listing. The four lines skipped are CAPABILITY, LOGIN, SELECT and
    // that listing.
    ASSERT_GE(lines.size(), 4u) << c.name;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.sent) << c.name;
  }
}
