// The translator framework: choosing a translator for a host, the
// destination settings, the writing operations and the separator line, and
// the retrieval transaction with a translator whose messages are made up
// (its server only greets): messages that fail half-way, destinations that
// are locked, piped or cannot be written, and the recovery save file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <set>

#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "message/Header.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/ProtocolTranslator.h"
#include "retrieval/SpoolFileWriter.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"

using mirabox::Header;
using mirabox::HostObject;
using mirabox::ProtocolTranslator;
using mirabox::SpoolFileWriter;
using mirabox::test::AlertCapture;
using mirabox::test::ConnectionSettings;
using mirabox::test::fileContents;
using mirabox::test::makeHost;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;
using namespace std::chrono_literals;

namespace {

// A translator whose messages are made up. Message i is written as a
// header and a body; the numbers in `failing` write half a message and fail.
class MadeUpTranslator : public ProtocolTranslator {
 public:
  std::string protocol() const override { return "MADEUP"; }
  // The login steps succeed without a word to the server, which only greets. What is left to test
  // is the transaction around them.
  bool userLogin() override { return true; }
  bool passwordLogin() override { return true; }
  bool logOut() override { return true; }
  int numberOfMessages() override { return count; }
  // The message goes out through the same writing operations a real translator uses: writeHeader()
  // puts the separator in front, and writeLine() turns CR LF into a line feed.
  bool retrieveMessageAtIndex(int number) override {
    auto header = Header::header();
    header->addOther(tq::stringWithFormat("Subject: message %d\n", number));
    header->addOther("From: Sender <sender@example.org>\n");
    header->addOther("Date: Mon, 1 Jan 2024 10:00:00 +0000\n");
    writeHeader(header);
    writeLine(tq::stringWithFormat("body of %d\r\n", number));
    // By now the separator, the header and one body line are written. Returning false leaves it to
    // the caller to cut them off again.
    if (failing.count(number)) return false;
    // The 0xff byte is not valid UTF-8; it has to reach the mailbox unchanged.
    writeLine("\xff end\r\n");
    return true;
  }
  bool deleteMessageAtIndex(int number) override {
    // Nothing is sent. The list keeps the order of the calls, so a test can see which numbers were
    // asked for.
    deleted.push_back(number);
    return true;
  }
  int count = 3;
  std::set<int> failing;
  std::vector<int> deleted;
};

// A server that greets and waits until the client goes.
std::unique_ptr<ScriptedServer> greetingServer(int connections = 4) {
  // More than one connection is allowed for, because a test may run several transactions on one
  // Fixture.
  return std::make_unique<ScriptedServer>(std::vector<Step>{Step::send("+OK hello\r\n"), Step::silence(5s)},
                                          connections);
}

std::string expectedMessage(int number) {
  return "From sender@example.org " +
         [] {
           // ctime_r() gives local time and its own line feed, so the expected separator fits the
           // time zone of the machine and needs no "\n" after it.
           time_t t = 1704103200;  // the Date above
           char text[64];
           ctime_r(&t, text);
           return std::string(text);
         }() +
         tq::stringWithFormat(
             "Subject: message %d\nFrom: Sender <sender@example.org>\nDate: Mon, 1 Jan 2024 10:00:00 "
             "+0000\n\nbody of %d\n\xff end\n",
             number, number);
}

// The initializers run in the order of declaration and rely on it: the host needs the server's
// port, and the destination needs the directory. Moving a member can break the ones after it.
struct Fixture {
  ConnectionSettings settings{10000, 300, {"-LockFileRetries", "2", "-LockFileTimeout", "1000"}};
  AlertCapture alerts;
  std::unique_ptr<ScriptedServer> server = greetingServer();
  std::shared_ptr<HostObject> host = makeHost("127.0.0.1", server->port(), "ann", "secret");
  std::shared_ptr<MadeUpTranslator> translator = std::make_shared<MadeUpTranslator>();
  // The counter gives each Fixture a directory of its own, so no mailbox or lock of an earlier
  // test lies in the way.
  std::string directory = tq::ProcessInfo::temporaryDirectory() + "/dest-" + std::to_string(counter++);
  std::string destination = directory + "/mbox";
  Fixture() {
    // The directory is made but the mailbox is not; a delivery has to create it.
    mkdir(directory.c_str(), 0700);
    translator->setSpoolFile(destination);
  }
  static inline int counter = 0;
};

}  // namespace

TEST(ProtocolTranslator, ChoosesTheTranslatorAndItsPortForAHost) {
  ConnectionSettings settings;
  struct Case {
    HostObject::Security security;
    std::optional<int> configured;
    // A port configured on the host comes first, as in 1995. Next is the user default named after
    // the protocol, as in 1110, and then the registered port, 110, or 995 for implicit TLS.
    const char* portDefault;  // the "POP3" default, nullptr for the registered one
    int port;
  } cases[] = {
      {HostObject::Security::StartTLS, std::nullopt, nullptr, 110},
      {HostObject::Security::None, std::nullopt, nullptr, 110},
      {HostObject::Security::TLS, std::nullopt, nullptr, 995},
      {HostObject::Security::TLS, 1995, nullptr, 1995},
      {HostObject::Security::StartTLS, std::nullopt, "1110", 1110},
  };
  for (const auto& c : cases) {
    ConnectionSettings defaults(
        10000, 500, c.portDefault ? std::vector<std::string>{"-POP3", c.portDefault} : std::vector<std::string>{});
    auto host = std::make_shared<HostObject>();
    host->setHost("pop.example.org");
    host->setProtocol("POP3");
    // No row expects 4711: the port a host happens to hold is replaced when its translator is
    // chosen.
    host->setPort(4711);
    host->setSecurity(c.security);
    host->setConfiguredPort(c.configured);
    host->setDeleteAfterReceipt(true);
    auto translator = ProtocolTranslator::translatorForHost(host);
    ASSERT_TRUE(translator);
    EXPECT_EQ(translator->protocol(), "POP3");
    EXPECT_EQ(host->port(), c.port) << c.port;
    // The host's wish to delete after receipt is carried over to the translator, while reading
    // again what was already read stays off.
    EXPECT_TRUE(translator->deleteMessages());
    EXPECT_FALSE(translator->retrieveReadMessages());
    EXPECT_EQ(translator->contextHost(), host);
  }
  auto host = std::make_shared<HostObject>();
  // A protocol nobody registered raises an exception instead of giving an empty pointer, so
  // callers need no check for null.
  host->setProtocol("GOPHER");
  try {
    ProtocolTranslator::translatorForHost(host);
    FAIL() << "no exception";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
    EXPECT_EQ(e.reason(), "No ProtocolTranslator found for protocol: GOPHER");
  }
}

TEST(ProtocolTranslator, ListsRegisteredClassesInTheirOrder) {
  // The registration is not undone, so the class stays listed for the tests that run later in the
  // same process.
  ProtocolTranslator::registerTranslatorClass(
      {"MADEUP", 4242, 0, 1, [] { return std::make_shared<MadeUpTranslator>(); }});
  std::vector<std::string> names;
  for (const auto& c : ProtocolTranslator::translators()) names.push_back(c.protocol);
  auto made = std::find(names.begin(), names.end(), "MADEUP");
  auto pop = std::find(names.begin(), names.end(), "POP3");
  // Both must be found before they are compared: a missing POP3 would be the end iterator, and
  // "MADEUP" would pass as lying before it.
  ASSERT_NE(made, names.end());
  ASSERT_NE(pop, names.end());
  EXPECT_LT(made, pop);
  // Registering a class also puts its port into the user defaults, as text under the name of the
  // protocol.
  EXPECT_EQ(tq::TQUserDefaults::standardUserDefaults().stringForKey("MADEUP"), std::optional<std::string>("4242"));
  auto host = makeHost("h", 1, "u", "p", HostObject::Security::None, "MADEUP");
  // Without a configured port the registered one applies and replaces the 1 given to makeHost().
  host->setConfiguredPort(std::nullopt);
  EXPECT_EQ(ProtocolTranslator::translatorForHost(host)->protocol(), "MADEUP");
  EXPECT_EQ(host->port(), 4242);
}

TEST(ProtocolTranslator, SetsTheDestination) {
  ConnectionSettings settings(10000, 500, {"-SpoolUsername", "spooler"});
  MadeUpTranslator t;
  // A path that ends in a slash names a spool directory, and the user's name from the defaults is
  // added to it. A text that starts with "|" is a command and stays as it is.
  t.setMailDestination("/var/mail/");
  EXPECT_EQ(t.mailDestination(), "/var/mail/spooler");
  t.setMailDestination("|procmail -d ann");
  EXPECT_EQ(t.mailDestination(), "|procmail -d ann");
  // The path is normalized: the double slash and the "." are dropped.
  t.setSpoolFile("/tmp//cache/./all_messages");
  EXPECT_EQ(t.mailDestination(), "/tmp/cache/all_messages");
  // Login name and process number are part of the name, so two running programs do not write to
  // one temporary file. Within a process the name stays the same, and tests that leave the file or
  // its lock behind disturb the next.
  EXPECT_EQ(t.tempMailFile(), tq::stringWithFormat("%s/.%s.Mirabox.%d", tq::ProcessInfo::temporaryDirectory().c_str(),
                                                   tq::ProcessInfo::loginName().c_str(), getpid()));
}

TEST(ProtocolTranslator, WritesLinesAndSeparators) {
  ConnectionSettings settings;
  AlertCapture alerts;
  MadeUpTranslator t;
  // The writing operations need the open temporary file, so a failure here ends the test.
  ASSERT_TRUE(t.openTempFile());
  // The calls add up to "crlf\n\n\nno end\n": a CR LF becomes a line feed, a lone line feed stays,
  // and text without a line end gets none until the next call brings it.
  t.writeCString("crlf\r\n");
  t.writeCString("\n");
  t.writeCString("\r\n");
  t.writeCString("no end");
  t.writeCString("\n");
  t.writeLine("line\r\n");
  t.writeLine("lf\n");
  // The line end is converted after the format was filled in, so a CR LF that comes from an
  // argument is caught as well.
  t.writeLineWithFormat(">%s", "From x\r\n");
  auto header = Header::header();
  header->addOther("From: Ann <ann@example.org>\n");
  header->addOther("X-Folded: a\n");
  // A folded line is added as a piece of its own and has to come out directly below the line it
  // continues, with its blanks.
  header->addOther("  b\n");
  t.writeHeader(header);
  // A separator value already in the header goes first, whatever its place.
  auto separated = Header::header();
  separated->addOther("Subject: s\n");
  separated->addOther("From kept@example.org Mon Jan  1 10:00:00 2024\n");
  t.writeHeader(separated);
  // The file is closed before it is read, so that what was written is in it, and closing also
  // gives up the lock checked below.
  t.closeTempFile();
  std::string text = fileContents(t.tempMailFile());
  std::string prefix = "crlf\n\n\nno end\nline\nlf\n>From x\nFrom ann@example.org ";
  // The comparison stops after the sender: this header has no Date, so the separator goes on with
  // the current time.
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // The second message starts with the separator from its own header, moved ahead of the Subject,
  // and no other is made for it.
  EXPECT_TRUE(tq::hasSuffix(text,
                            "\nFrom: Ann <ann@example.org>\nX-Folded: a\n  b\n\n"
                            "From kept@example.org Mon Jan  1 10:00:00 2024\nSubject: s\n\n"))
      << text;
  EXPECT_FALSE(mirabox::test::exists(t.tempMailFile() + ".lock"));

  // Where no address can be read the sender is Mirabox, and where no date can be read the time is
  // the present. The last row shows why an address is not taken as it is: its tab and line feed
  // would break the one-line separator, so they become "_".
  struct Case {
    const char* from;
    const char* date;
    const char* sender;
    int64_t time;  // -1: now
  } cases[] = {
      {"Ann <ann@example.org>", "Mon, 1 Jan 2024 10:00:00 +0000", "ann@example.org", 1704103200},
      {"bob@example.org (Bob)", "", "bob@example.org", -1},
      {"not an address", "yesterday-ish nonsense", "Mirabox", -1},
      {"", "", "Mirabox", -1},
      {"<a\tb\n@x>", "", "a_b_@x", -1},
  };
  for (const auto& c : cases) {
    std::string separator = ProtocolTranslator::mailFromWithFields(c.from, c.date);
    ASSERT_TRUE(tq::hasPrefix(separator, std::string(c.sender) + " ")) << separator;
    ASSERT_TRUE(tq::hasSuffix(separator, "\n")) << separator;
    time_t t = c.time < 0 ? time(nullptr) : static_cast<time_t>(c.time);
    char when[64];
    ctime_r(&t, when);
    // A date that was read fixes the whole line. For the present time the length is compared: less
    // the nine characters of an ending like ":00 2024\n", the sender is followed by a space and
    // sixteen characters like "Mon Jan  1 10:00", 17 together.
    if (c.time >= 0)
      EXPECT_EQ(separator, std::string(c.sender) + " " + when);
    else  // the same minute
      EXPECT_EQ(separator.substr(0, separator.size() - 9).size(), std::string(c.sender).size() + 17) << separator;
  }
  // The parser set here replaces the built-in reading of From fields. One that throws must not
  // stop a delivery, so the sender then falls back to Mirabox.
  ProtocolTranslator::setSenderParser([](std::string_view from) -> std::optional<std::string> {
    if (from == "raise") throw std::runtime_error("bad");
    return std::string("parsed@example.org");
  });
  EXPECT_TRUE(tq::hasPrefix(ProtocolTranslator::mailFromWithFields("anything", ""), "parsed@example.org "));
  EXPECT_TRUE(tq::hasPrefix(ProtocolTranslator::mailFromWithFields("raise", ""), "Mirabox "));
  // The parser belongs to the class, not to an object. Left in place, it would give the messages
  // of later tests the wrong sender.
  ProtocolTranslator::setSenderParser(nullptr);
}

TEST(ProtocolTranslator, DeliversWholeMessagesAndCutsOffOnesThatFailed) {
  Fixture f;
  f.translator->count = 3;
  f.translator->failing = {2};
  // An old mailbox without a final line feed gets one before the new mail.
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(f.destination, "From old\n\nold body", 0600));
  std::vector<int> numbers;
  EXPECT_EQ(f.translator->retrieveMailFromRetrievedIndices(f.host, &numbers), 2) << f.alerts.everything();
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  // The half of message 2 is gone without a trace, and message 3 follows message 1 directly. The
  // old body gets its line feed first, because a separator is recognized only at the start of a
  // line.
  EXPECT_EQ(fileContents(f.destination), "From old\n\nold body\n" + expectedMessage(1) + expectedMessage(3));
  struct stat st {};
  ASSERT_EQ(stat(f.destination.c_str(), &st), 0);
  // The delivery must not open up the mailbox: its mode is still the one it was created with.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // After a delivery neither the temporary file nor either of the two locks may remain; a leftover
  // lock would hold up the next transaction.
  EXPECT_FALSE(mirabox::test::exists(f.translator->tempMailFile()));
  EXPECT_FALSE(mirabox::test::exists(f.translator->tempMailFile() + ".lock"));
  EXPECT_FALSE(mirabox::test::exists(f.destination + ".lock"));
  EXPECT_TRUE(f.translator->lastSaveFile().empty());
  EXPECT_EQ(ProtocolTranslator::gaugeValue(), 1000u);

  // Nothing on the server: nothing written, no file made.
  std::string empty = f.directory + "/empty";
  f.translator->setSpoolFile(empty);
  // The list still holds 1 and 3 from the first fetch, so the check for an empty list shows that
  // it is cleared even when there is nothing to do.
  f.translator->count = 0;
  EXPECT_EQ(f.translator->retrieveMailFromRetrievedIndices(f.host, &numbers), 0);
  EXPECT_TRUE(numbers.empty());
  EXPECT_FALSE(mirabox::test::exists(empty));
  EXPECT_FALSE(mirabox::test::exists(f.translator->tempMailFile()));
}

TEST(ProtocolTranslator, AnUnwritableDestinationKeepsEveryMessageInTheSaveFileAndHandsOutNothing) {
  for (bool belowAFile : {false, true}) {
    Fixture f;
    f.translator->count = 3;
    // Neither a directory nor a path below a regular file can be opened for
    // writing, not even by root; below a file, not even the lock can be made.
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(f.directory + "/file", "x", 0600));
    mkdir((f.directory + "/adir").c_str(), 0700);
    f.translator->setSpoolFile(f.directory + (belowAFile ? "/file/mbox" : "/adir"));
    // The 99 is there to be cleared: a caller deletes the numbers it finds here, and nothing was
    // delivered.
    std::vector<int> numbers{99};
    EXPECT_EQ(f.translator->retrieveMailFromRetrievedIndices(f.host, &numbers), 0);
    EXPECT_TRUE(numbers.empty());
    std::string save = f.translator->lastSaveFile();
    ASSERT_FALSE(save.empty()) << f.alerts.everything();
    EXPECT_TRUE(tq::hasPrefix(save, tq::ProcessInfo::temporaryDirectory() + "/Mirabox." + tq::ProcessInfo::loginName() +
                                        "." + std::to_string(getpid()) + "."));
    EXPECT_TRUE(tq::hasSuffix(save, ".save"));
    // The save file has the form of a mailbox, with separators, so the messages can be read or
    // moved from there.
    EXPECT_EQ(fileContents(save), expectedMessage(1) + expectedMessage(2) + expectedMessage(3));
    struct stat st {};
    ASSERT_EQ(stat(save.c_str(), &st), 0);
    // The file holds private mail in a directory that others may be able to read, so it is open to
    // its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (belowAFile)
      EXPECT_EQ(f.alerts.presenter->questions.size(), 1u);  // "locked"; the default answer is "No"
    else
      EXPECT_TRUE(f.alerts.presenter->alerted("Unable to open mail destination."));
    EXPECT_TRUE(f.alerts.presenter->alerted("Mirabox has saved the downloaded messages in " + save))
        << f.alerts.everything();
    // Its content lives on in the save file, so the temporary file itself must be gone before the
    // second pass uses the same name.
    EXPECT_FALSE(mirabox::test::exists(f.translator->tempMailFile()));
    unlink(save.c_str());
  }
}

TEST(ProtocolTranslator, ALockedDestinationAsksTheUser) {
  struct Case {
    // The answers are used up one per question. Yes tries the lock again and leads to a further
    // question while it is still held, No gives up, and Force breaks the lock.
    std::deque<int> answers;  // 1 Yes, 0 No, -1 Force
    bool delivered;
  } cases[] = {{{0}, false}, {{1, -1}, true}, {{1, 1, 0}, false}};
  for (const auto& c : cases) {
    Fixture f;
    f.translator->count = 1;
    std::string lock = f.destination + ".lock";
    // The lock names another host and user, so it cannot be mistaken for one that this process
    // left behind.
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(lock, "otherhost,Someone Else,1", 0644));
    f.alerts.presenter->answers = c.answers;
    EXPECT_EQ(f.translator->retrieveMailFrom(f.host), c.delivered ? 1 : 0);
    // As many questions as answers: the user is asked again after a Yes, but not after a No or a
    // Force.
    EXPECT_EQ(f.alerts.presenter->questions.size(), c.answers.size());
    // This must stop the test, as the next line reads the first question.
    ASSERT_FALSE(f.alerts.presenter->questions.empty());
    EXPECT_EQ(f.alerts.presenter->questions[0], "Mail destination " + f.destination +
                                                    " is locked by another process.  Would you like to attempt to "
                                                    "obtain the lock again?");
    if (c.delivered) {
      EXPECT_EQ(fileContents(f.destination), expectedMessage(1));
      EXPECT_FALSE(mirabox::test::exists(lock));  // broken, then released
    } else {
      EXPECT_FALSE(mirabox::test::exists(f.destination));
      EXPECT_EQ(fileContents(lock), "otherhost,Someone Else,1");  // another's lock is never removed
      // Giving up the lock does not lose the message, which was fetched before the question was
      // asked.
      EXPECT_EQ(fileContents(f.translator->lastSaveFile()), expectedMessage(1));
      unlink(f.translator->lastSaveFile().c_str());
    }
  }
}

TEST(ProtocolTranslator, ALockedTemporaryFileAsksBeforeConnecting) {
  Fixture f;
  // This lock guards the temporary file rather than the destination, so it is met before anything
  // is fetched.
  std::string lock = f.translator->tempMailFile() + ".lock";
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(lock, "h,u,1", 0644));
  f.alerts.presenter->answers = {0};
  EXPECT_EQ(f.translator->retrieveMailFrom(f.host), 0);
  ASSERT_EQ(f.alerts.presenter->questions.size(), 1u);
  EXPECT_EQ(f.alerts.presenter->questions[0], "Temporary mail file " + f.translator->tempMailFile() +
                                                  " is currently locked.  Would you like to attempt to obtain the "
                                                  "lock again?");
  EXPECT_TRUE(
      f.alerts.reported("Unable to obtain a lock on the temporary mail file.  Aborting the requested transaction."));
  // After a No the server was not even contacted: without the temporary file there is no place for
  // the messages.
  EXPECT_EQ(f.server->acceptedConnections(), 0);
  // The translator leaves a lock it does not own. As the file name depends on user and process,
  // later tests would run into it if it stayed.
  unlink(lock.c_str());
}

TEST(ProtocolTranslator, APipedDestinationIsRefusedBeforeAnythingIsFetched) {
  Fixture f;
  // Setting a piped destination is accepted; the exception comes when it is used.
  f.translator->setMailDestination("|/usr/bin/procmail");
  try {
    f.translator->retrieveMailFrom(f.host);
    FAIL() << "no exception";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
    EXPECT_EQ(e.reason(),
              "ProtocolTranslator retrieveMailFrom:retrievedIndices:: piped destinations not supported on WIN32");
  }
  // The refusal comes before the connection, so no message is taken from a server that could not
  // be delivered.
  EXPECT_EQ(f.server->acceptedConnections(), 0);
  try {
    // Called on its own, the delivery step checks for a pipe again and names itself in the reason.
    f.translator->writeMessagesToMailDestination();
    FAIL() << "no exception";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.reason(),
              "ProtocolTranslator writeMessagesToMailDestination: piped destinations not supported on WIN32");
  }
}

TEST(ProtocolTranslator, SelectedMessagesAndDeletion) {
  Fixture f;
  f.translator->count = 4;
  // The messages are fetched in the order they are asked for, not in the server's: message 3 comes
  // first in the file.
  EXPECT_EQ(f.translator->retrieveMailFromHost({3, 1}, f.host), 2);
  EXPECT_EQ(fileContents(f.destination), expectedMessage(3) + expectedMessage(1));
  // Messages named by number are fetched even if they were read, but that must not change the
  // setting for later fetches.
  EXPECT_FALSE(f.translator->retrieveReadMessages());  // set back
  try {
    // With four messages on the server, 5 is out of range. The whole call fails with an exception
    // that gives both numbers.
    f.translator->retrieveMailFromHost({5}, f.host);
    FAIL() << "no exception";
  } catch (const tq::TQException& e) {
    EXPECT_EQ(e.name(), tq::kRangeException);
    EXPECT_EQ(e.reason(), "Index (5) beyond number of messages (4)");
  }
  // The lock on the temporary file has to be released on the way out through the exception too, or
  // the calls below would find it held.
  EXPECT_FALSE(mirabox::test::exists(f.translator->tempMailFile() + ".lock"));

  // The 7 shows that the result is reset even by a call that deletes nothing.
  std::optional<int> failed = 7;
  f.translator->deleteMailFromHostFailedIndex({2, 4}, f.host, &failed);
  EXPECT_TRUE(f.translator->deleted.empty());  // deletion is off
  EXPECT_FALSE(failed);
  f.translator->setDeleteMessages(true);
  // The same call with deletion on passes the numbers to deleteMessageAtIndex() one by one, in
  // their order.
  f.translator->deleteMailFromHostFailedIndex({2, 4}, f.host, &failed);
  EXPECT_EQ(f.translator->deleted, (std::vector<int>{2, 4}));
  EXPECT_FALSE(failed);
}

TEST(SpoolFileWriter, AFullDiskKeepsOnlyWholeMessages) {
  std::string path = tq::ProcessInfo::temporaryDirectory() + "/writer-test";
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // A write past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
  // the signal lets the write fail with EFBIG, "File too large", much like a full disk.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  SpoolFileWriter writer;
  ASSERT_TRUE(writer.open(path));
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without special rights.
  struct rlimit small = old;
  small.rlim_cur = 3 * 1024 * 1024 + 100;  // three and a bit messages of 1 MiB
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message(1024 * 1024, 'm');
  message.back() = '\n';
  // A message is marked, appended and then committed. The loop stops at the first failure, so the
  // message that did not fit is not committed.
  for (int i = 0; i < 5; ++i) {
    writer.markMessageStart();
    writer.append(message);
    if (writer.failed()) break;
    writer.commitMessage();
  }
  EXPECT_FALSE(writer.finish());
  // Limit and signal are put back before the checks, because they apply to the whole process and
  // to whatever it writes next.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.error().find("File too large"), std::string::npos) << writer.error();
  EXPECT_EQ(writer.durableMessages(), 3u);
  // Three messages of 1,048,576 bytes make 3,145,728. The limit left room for 100 bytes of the
  // fourth, and those must not stay in the file.
  EXPECT_EQ(fileContents(path).size(), 3u * message.size());
  unlink(path.c_str());

  // A discarded message is cut off even when part of it was written.
  SpoolFileWriter second;
  ASSERT_TRUE(second.open(path));
  second.markMessageStart();
  second.append("kept\n");
  second.commitMessage();
  second.markMessageStart();
  // Ten characters more than the flush length make the writer put part of the message into the
  // file before it is discarded, so dropping its buffer would not be enough.
  second.append(std::string(SpoolFileWriter::kFlushLength + 10, 'x'));
  second.discardMessage();
  second.markMessageStart();
  second.append("also kept\n");
  second.commitMessage();
  EXPECT_TRUE(second.finish());
  // The third message starts right after the first. Had the file been cut without moving the
  // writing position back, a gap would lie between them.
  EXPECT_EQ(fileContents(path), "kept\nalso kept\n");
  unlink(path.c_str());
}
