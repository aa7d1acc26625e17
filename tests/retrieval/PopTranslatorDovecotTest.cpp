// The POP3 translator against a real Dovecot, with its run-time certificate
// trusted through the host's CA file: every login the host settings allow,
// a wrong password, retrieval and deletion by UIDL when another client
// changed the mailbox in between, and a destination that cannot be written.
// Python's mailbox module reads what was stored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "retrieval/HostObject.h"
#include "retrieval/PopTranslator.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::ProtocolTranslator;
using mirabox::test::AlertCapture;
using mirabox::test::ConnectionSettings;
using mirabox::test::DovecotPeer;
using mirabox::test::fileContents;
using mirabox::test::makeHost;

namespace {

// Retrieval appends to a mailbox that exists, so each call gives a new path; otherwise a test
// would read the messages of an earlier one.
std::string newDestination() {
  static int counter = 0;
  return tq::ProcessInfo::temporaryDirectory() + "/dovecot-mbox-" + std::to_string(counter++);
}

// The body holds the lines that the way from server to mailbox can damage: one starting with "From
// ", a lone dot, which would end the reply if it were not stuffed, a line that starts with two
// dots, and one of 300 characters.
std::string messageText(const std::string& subject) {
  return "From: Ann Sender <ann@example.org>\nTo: alice@localhost\nDate: Tue, 2 Jan 2024 08:30:00 +0000\nSubject: " +
         subject + "\n\nFirst line of " + subject + "\nFrom the start of a line\n.\n..two dots\n" +
         std::string(300, 'w') + "\n";
}

void deliver(DovecotPeer* peer, const std::vector<std::string>& subjects) {
  std::string error;
  // A failed assertion leaves this helper but not the test that called it, which goes on with
  // fewer messages.
  for (const auto& s : subjects) ASSERT_TRUE(peer->deliver("alice", messageText(s), &error)) << error;
}

// Subject and body of every message of an mbox file, as Python reads them.
std::string pythonReading(const std::string& path) {
  // The first word of get_from() is the sender in the separator line, so the reading checks the
  // separator together with subject and body. An extra or missing message shows as an extra or
  // missing bracket.
  auto result = mirabox::test::runProgram(
      "/usr/bin/python3",
      {"-c",
       "import mailbox, sys\n"
       "for m in mailbox.mbox(sys.argv[1]):\n"
       "    sys.stdout.write('[%s|%s|%s]' % (m['Subject'], m.get_from().split(' ')[0], m.get_payload()))\n",
       path});
  EXPECT_EQ(result.status, 0) << result.err;
  return result.out;
}

// Python leaves the escaped ">From" as it is stored, so the expected text has the ">" while both
// dot lines are back in the form messageText() gave them.
std::string expectedReading(const std::vector<std::string>& subjects) {
  std::string out;
  for (const auto& s : subjects)
    out += "[" + s + "|ann@example.org|First line of " + s + "\n>From the start of a line\n.\n..two dots\n" +
           std::string(300, 'w') + "\n]";
  return out;
}

void empty(DovecotPeer* peer) {
  std::string error;
  ASSERT_TRUE(peer->expunge("alice", &error)) << error;
}

}  // namespace

TEST(PopTranslatorDovecot, LogsInEveryWayTheHostAllows) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  // The counts below hold only for a mailbox with exactly one message, so whatever is left there
  // goes first.
  empty(peer);
  deliver(peer, {"login"});
  struct Case {
    const char* name;
    HostObject::Security security;
    // Implicit TLS has a port of its own on the peer, since TLS starts there before the greeting;
    // the other rows share the plain port.
    bool implicitPort;
    bool apop;
    const char* password;
    bool ok;
    const char* logged;  // in Dovecot's log for this login
  } cases[] = {
      {"USER and PASS after STLS", HostObject::Security::StartTLS, false, false, "wonderland", true, "method=PLAIN"},
      {"APOP after STLS", HostObject::Security::StartTLS, false, true, "wonderland", true, "method=APOP"},
      {"USER and PASS over implicit TLS", HostObject::Security::TLS, true, false, "wonderland", true, "method=PLAIN"},
      {"APOP in plain text on loopback", HostObject::Security::None, false, true, "wonderland", true, "method=APOP"},
      {"a wrong password", HostObject::Security::StartTLS, false, false, "looking-glass", false, "auth failed"},
      {"a wrong password by APOP", HostObject::Security::TLS, true, true, "looking-glass", false, "auth failed"},
  };
  for (const auto& c : cases) {
    AlertCapture alerts;
    auto host =
        makeHost("localhost", c.implicitPort ? peer->pop3sPort() : peer->pop3Port(), "alice", c.password, c.security);
    host->setCAFile(peer->certificateFile());
    host->setUsesAPOP(c.apop);
    // The rows fetch the same message one after the other. It must be fetched even when an earlier
    // row has already read it.
    host->setRetrieveAll(true);
    auto translator = ProtocolTranslator::translatorForHost(host);
    std::string destination = newDestination();
    translator->setSpoolFile(destination);
    // The log grows over the whole loop. Searching from this length on keeps a row from being
    // satisfied by "method=PLAIN" or "auth failed" of an earlier login.
    size_t logBefore = peer->log().size();
    std::vector<int> numbers;
    EXPECT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), c.ok ? 1 : 0) << c.name << "\n"
                                                                                          << alerts.everything();
    if (c.ok) {
      EXPECT_EQ(numbers, std::vector<int>{1}) << c.name;
      EXPECT_EQ(pythonReading(destination), expectedReading({"login"})) << c.name;
    } else {
      // The server's own refusal reaches the user.
      EXPECT_TRUE(alerts.reported("localhost: [AUTH] Authentication failed.")) << c.name << "\n" << alerts.everything();
      // A refused login must not even create the destination.
      EXPECT_FALSE(mirabox::test::exists(destination)) << c.name;
    }
    std::string log = peer->log().substr(logBefore);
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    // The log has to name TLS for the rows that use it, so a login that silently stayed in plain
    // text would fail here.
    if (c.security != HostObject::Security::None) {
      EXPECT_NE(log.find("TLS"), std::string::npos) << c.name << ": " << log;
    }
    // The right password must not appear in the log text of this login.
    EXPECT_EQ(log.find("wonderland"), std::string::npos);
  }
  empty(peer);
}

// Message numbers are valid for one session only, while callers keep the numbers of the fetch. The
// translator has to find the messages again by their UIDL when it deletes in a later session.
TEST(PopTranslatorDovecot, DeletesWhatWasFetchedAfterAnotherClientChangedTheMailbox) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  deliver(peer, {"First", "Second", "Third", "Fourth"});
  auto host = makeHost("localhost", peer->pop3Port(), "alice", "wonderland", HostObject::Security::StartTLS);
  host->setCAFile(peer->certificateFile());
  auto translator = ProtocolTranslator::translatorForHost(host);
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  std::vector<int> numbers;
  ASSERT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 4);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(pythonReading(destination), expectedReading({"First", "Second", "Third", "Fourth"}));

  // Another client removes "Second": "Third" is message 2 now.
  std::string doveadm = access("/usr/bin/doveadm", X_OK) == 0 ? "/usr/bin/doveadm" : "/usr/local/bin/doveadm";
  ASSERT_EQ(mirabox::test::runPeerProgram({doveadm, "-c", peer->configFile(), "expunge", "-u", "alice", "mailbox",
                                           "INBOX", "header", "Subject", "Second"},
                                          "", peer->directory() + "/doveadm.log"),
            0);
  // Deletion is off until it is asked for, and the call below would then delete nothing.
  translator->setDeleteMessages(true);
  std::optional<int> failed;
  // The numbers are those of the fetch: 2 is "Second", already gone, and 3 is "Third", now number
  // 2 on the server. Taken literally, 2 and 3 would remove "Third" and "Fourth".
  translator->deleteMailFromHostFailedIndex({2, 3}, host, &failed);
  // A message that another client has already removed does not count as a failure.
  EXPECT_FALSE(failed);

  // What is left is exactly what was not asked for.
  auto check = ProtocolTranslator::translatorForHost(host);
  std::string second = newDestination();
  check->setSpoolFile(second);
  EXPECT_EQ(check->retrieveMailFrom(host), 2);
  EXPECT_EQ(pythonReading(second), expectedReading({"First", "Fourth"}));

  // The numbering the first translator's callers know lost the two.
  translator->deleteMailFromHostFailedIndex({2}, host, &failed);
  EXPECT_FALSE(failed);
  EXPECT_EQ(check->retrieveMailFrom(host), 1);
  empty(peer);
}

TEST(PopTranslatorDovecot, AnUnwritableDestinationDeletesNothingAndKeepsEveryMessage) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  AlertCapture alerts;
  empty(peer);
  deliver(peer, {"One", "Two", "Three"});
  auto host = makeHost("127.0.0.1", peer->pop3sPort(), "alice", "wonderland", HostObject::Security::TLS);
  host->setCAFile(peer->certificateFile());
  // Deletion is switched on, so the messages survive only because the translator hands out no
  // numbers.
  host->setDeleteAfterReceipt(true);
  auto translator = ProtocolTranslator::translatorForHost(host);
  std::string directory = newDestination();
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);  // a directory is no mailbox
  translator->setSpoolFile(directory);
  // The list starts with an entry to show that a failed delivery clears it; a leftover 1 would be
  // deleted below.
  std::vector<int> numbers{1};
  EXPECT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 0);
  EXPECT_TRUE(numbers.empty());
  // What a caller deletes after a fetch is what it was handed: nothing.
  std::optional<int> failed;
  translator->deleteMailFromHostFailedIndex(numbers, host, &failed);
  std::string save = translator->lastSaveFile();
  ASSERT_FALSE(save.empty()) << alerts.everything();
  EXPECT_EQ(pythonReading(save), expectedReading({"One", "Two", "Three"}));
  // The alert has to name the save file, as the user has no other way to learn where the messages
  // are.
  EXPECT_TRUE(alerts.presenter->alerted(save));

  // A second session shows that the server still holds the three messages, besides the copies in
  // the save file.
  auto check = ProtocolTranslator::translatorForHost(host);
  std::string destination = newDestination();
  check->setSpoolFile(destination);
  EXPECT_EQ(check->retrieveMailFrom(host), 3);
  EXPECT_EQ(pythonReading(destination), expectedReading({"One", "Two", "Three"}));
  // The save file is meant to outlast the translator, so the test removes it itself.
  unlink(save.c_str());
  empty(peer);
}
