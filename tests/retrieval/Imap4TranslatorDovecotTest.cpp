// The IMAP4 and IMAP2 translators against a real Dovecot: whole retrievals
// through the framework into a mailbox file (read back by Python's mailbox
// module), deletion of exactly the fetched messages after another client
// changed the mailbox, header listing, the folder operations, and where a
// folder's cache may go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "peers/DovecotPeer.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap2Translator.h"
#include "retrieval/Imap4Session.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::Imap4Session;
using mirabox::Imap4Translator;
using mirabox::ProtocolTranslator;
using mirabox::test::AlertCapture;
using mirabox::test::ConnectionSettings;
using mirabox::test::DovecotPeer;
using mirabox::test::makeHost;

namespace {

// The counter makes each path new within the process, so one retrieval does not append to the file
// of another. The file itself is not created here, which lets a test check that a failed retrieval
// leaves none.
std::string newDestination() {
  static int counter = 0;
  return tq::ProcessInfo::temporaryDirectory() + "/imap-mbox-" + std::to_string(counter++);
}

// Each body line tests one thing: "From " at the start of a line must be escaped in a mailbox
// file, "Fromage" must not, a lone dot must not end the message, and 300 letters make a long line.
// expectedBody() repeats these lines and must change with them.
std::string messageText(const std::string& subject) {
  return "From: Ann Sender <ann@example.org>\nTo: alice@localhost\nDate: Tue, 2 Jan 2024 08:30:00 +0000\nSubject: " +
         subject + "\n\nFirst line of " + subject + "\nFrom the start of a line\nFromage stays\n.\n" +
         std::string(300, 'w') + "\n";
}

// Only the line that starts with "From " and a blank gains a ">". It stays in the expected text
// because Python's mailbox module does not remove it when reading.
std::string expectedBody(const std::string& subject) {
  return "First line of " + subject + "\n>From the start of a line\nFromage stays\n.\n" + std::string(300, 'w') + "\n";
}

void deliver(DovecotPeer* peer, const std::vector<std::string>& subjects) {
  std::string error;
  for (const auto& s : subjects) ASSERT_TRUE(peer->deliver("alice", messageText(s), &error)) << error;
}

void empty(DovecotPeer* peer) {
  std::string error;
  ASSERT_TRUE(peer->expunge("alice", &error)) << error;
}

// Subject, separator sender and body of every message of an mbox file.
std::string pythonReading(const std::string& path) {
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

std::string expectedReading(const std::vector<std::string>& subjects) {
  std::string out;
  for (const auto& s : subjects) out += "[" + s + "|ann@example.org|" + expectedBody(s) + "]";
  return out;
}

// Another client on the same mailbox.
struct OtherClient {
  tq::TQPortHandler connection;
  Imap4Session session;
  // A constructor cannot use the ASSERT macros, which return from the function, so failures are
  // reported with EXPECT. The plain port is used without TLS.
  explicit OtherClient(DovecotPeer* peer) : connection(peer->imapPort(), "localhost"), session(connection, "localhost") {
    EXPECT_TRUE(session.readGreeting()) << session.error();
    EXPECT_TRUE(session.login("alice", "wonderland", false)) << session.error();
    EXPECT_TRUE(session.select("INBOX")) << session.error();
  }
  ~OtherClient() { session.logout(); }
  // The subjects of the mailbox, in order.
  std::vector<std::string> subjects() {
    std::vector<std::string> out;
    // Selecting again brings the count up to date with mail that came or went since the last look.
    auto count = session.select("INBOX").value_or(0);
    for (uint32_t i = 1; i <= count; ++i) {
      auto h = session.fetchHeader(i);
      // A failed fetch ends the list early, and the shorter list then fails the caller's
      // comparison.
      if (!h) break;
      auto header = Imap4Translator::headerFromText(h->bytes);
      out.push_back(std::string(tq::trimmed(header->subject().value_or(""))));
    }
    return out;
  }
  // The sequence number counts from 1 and is turned into a UID through the current listing, so it
  // means the position at the moment of the call.
  void deleteMessage(uint32_t sequence) {
    auto uids = session.fetchUIDs();
    ASSERT_TRUE(uids && uids->size() >= sequence);
    ASSERT_TRUE(session.deleteMessagesWithUIDs({(*uids)[sequence - 1].uid})) << session.error();
  }
};

std::shared_ptr<HostObject> imapHost(DovecotPeer* peer, HostObject::Security security, const char* protocol = "IMAP4",
                                     const char* password = "wonderland") {
  // Only implicit TLS has a port of its own; plain text and STARTTLS share the other one.
  // Retrieving all messages is switched on here, and a test that wants read mail skipped has to
  // switch it off.
  bool implicit = security == HostObject::Security::TLS;
  auto host = makeHost("localhost", implicit ? peer->imapsPort() : peer->imapPort(), "alice", password, security,
                       protocol);
  host->setCAFile(peer->certificateFile());
  host->setRetrieveAll(true);
  return host;
}

}  // namespace

TEST(Imap4TranslatorDovecot, RetrievesEveryMessageIntoTheMailboxFileOverEachSecurity) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  deliver(peer, {"One", "Two"});
  struct Case {
    const char* name;
    HostObject::Security security;
    const char* password;
    int retrieved;
  } cases[] = {
      {"STARTTLS", HostObject::Security::StartTLS, "wonderland", 2},
      {"implicit TLS", HostObject::Security::TLS, "wonderland", 2},
      {"plain text on loopback", HostObject::Security::None, "wonderland", 2},
      {"a wrong password", HostObject::Security::StartTLS, "looking-glass", 0},
  };
  for (const auto& c : cases) {
    // Made anew for each case, so an alert from one case cannot satisfy the check of the next.
    AlertCapture alerts;
    auto host = imapHost(peer, c.security, "IMAP4", c.password);
    auto translator = ProtocolTranslator::translatorForHost(host);
    ASSERT_EQ(translator->protocol(), "IMAP4");
    std::string destination = newDestination();
    translator->setSpoolFile(destination);
    // The server's log grows over the cases. Remembering its length lets the checks below look
    // only at what this retrieval added.
    size_t logBefore = peer->log().size();
    std::vector<int> numbers;
    EXPECT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), c.retrieved)
        << c.name << "\n"
        << alerts.everything();
    if (c.retrieved) {
      EXPECT_EQ(numbers, (std::vector<int>{1, 2})) << c.name;
      EXPECT_EQ(pythonReading(destination), expectedReading({"One", "Two"})) << c.name;
    } else {
      EXPECT_TRUE(alerts.reported("localhost: the login was refused")) << alerts.everything();
      // With a refused login nothing is fetched, and not even an empty mailbox file may appear.
      EXPECT_FALSE(mirabox::test::exists(destination));
    }
    std::string log = peer->log().substr(logBefore);
    if (c.security != HostObject::Security::None) {
      EXPECT_NE(log.find("TLS"), std::string::npos) << c.name << log;
    }
    EXPECT_EQ(log.find("wonderland"), std::string::npos);
  }
  // Fetching left the messages unread, and on the server.
  OtherClient other(peer);
  EXPECT_EQ(other.subjects(), (std::vector<std::string>{"One", "Two"}));
  auto header = other.session.fetchHeader(1);
  ASSERT_TRUE(header);
  EXPECT_FALSE(header->isSeen());
  empty(peer);
}

TEST(Imap4TranslatorDovecot, DeletesExactlyTheFetchedMessagesAfterTheMailboxChanged) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  deliver(peer, {"First", "Second", "Third"});
  auto host = imapHost(peer, HostObject::Security::StartTLS);
  // The setting alone does not delete anything during the retrieval: the other client still finds
  // the first message, and the deletion is a separate call below.
  host->setDeleteAfterReceipt(true);
  auto translator = ProtocolTranslator::translatorForHost(host);
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  std::vector<int> numbers;
  ASSERT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 3);
  EXPECT_EQ(pythonReading(destination), expectedReading({"First", "Second", "Third"}));
  {
    // Meanwhile another client removes the first message and new mail comes.
    OtherClient other(peer);
    // "Second" and "Third" move down to numbers 1 and 2. The client logs out at the end of the
    // block, before the new mail is delivered.
    other.deleteMessage(1);
  }
  deliver(peer, {"Fourth"});
  std::optional<int> failed;
  // The numbers 2 and 3 are those of the retrieval, meaning "Second" and "Third". Taken as the
  // numbers of now they would mean "Third" and "Fourth". The index stays empty when no deletion
  // failed.
  translator->deleteMailFromHostFailedIndex({2, 3}, host, &failed);
  EXPECT_FALSE(failed);
  OtherClient other(peer);
  // "Fourth" now has number 3, yet it stays.
  EXPECT_EQ(other.subjects(), (std::vector<std::string>{"Fourth"}));
  empty(peer);
}

TEST(Imap4TranslatorDovecot, ListsHeadersAndSkipsReadMessages) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  deliver(peer, {"Unread", "Read"});
  {
    // IMAP2's RFC822 fetch marks a message read: the second one.
    auto host = imapHost(peer, HostObject::Security::None, "IMAP2");
    auto imap2 = ProtocolTranslator::translatorForHost(host);
    imap2->setSpoolFile(newDestination());
    // Fetching number 2 alone leaves the first message unread, which gives the listing below one
    // of each kind.
    ASSERT_EQ(imap2->retrieveMailFromHost({2}, host), 1);
  }
  auto host = imapHost(peer, HostObject::Security::TLS);
  auto translator = ProtocolTranslator::translatorForHost(host);
  auto headers = translator->retrieveHeadersFrom(host);
  ASSERT_TRUE(headers && headers->size() == 2u);
  EXPECT_EQ(std::string(tq::trimmed((*headers)[0]->subject().value_or(""))), "Unread");
  EXPECT_FALSE((*headers)[0]->isRead());
  EXPECT_TRUE((*headers)[1]->isRead());
  // The body has a line of 300 letters, so a size above 300 shows that the whole message is
  // counted and not just the header.
  EXPECT_GT((*headers)[0]->size(), 300u);
  EXPECT_NE((*headers)[0]->mailFrom().value_or("").find("ann@example.org"), std::string::npos);

  // imapHost() asked for all messages; that has to be off here for the translator's choice about
  // read messages to decide.
  host->setRetrieveAll(false);
  translator->setRetrieveReadMessages(false);
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  std::vector<int> numbers;
  // The first message still counts as unread, so listing the headers has not marked it read.
  EXPECT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 1);
  EXPECT_EQ(numbers, std::vector<int>{1});
  EXPECT_EQ(pythonReading(destination), expectedReading({"Unread"}));
  empty(peer);
}

TEST(Imap4TranslatorDovecot, FolderOperationsRoundTrip) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  auto host = imapHost(peer, HostObject::Security::StartTLS);
  auto shared = ProtocolTranslator::translatorForHost(host);
  // The folder operations are called on Imap4Translator and not on the general translator. The
  // plain pointer is valid as long as "shared" holds the object.
  auto* translator = dynamic_cast<Imap4Translator*>(shared.get());
  ASSERT_TRUE(translator);
  const std::string folder = "Archive \"2024\"";
  ASSERT_TRUE(translator->createMailbox(folder)) << translator->error();
  EXPECT_FALSE(translator->createMailbox(folder));  // it exists
  EXPECT_NE(translator->error().find("CREATE"), std::string::npos) << translator->error();
  ASSERT_TRUE(translator->createMailbox(folder + ".Sub")) << translator->error();

  auto top = translator->mailboxesAtPath("");
  ASSERT_TRUE(top) << translator->error();
  bool sawInbox = false, sawFolder = false;
  for (const auto& e : *top) {
    sawInbox = sawInbox || e.name == "INBOX";
    if (e.name == folder) {
      sawFolder = true;
      EXPECT_EQ(e.delimiter, ".");  // Dovecot's
      // The name contains no delimiter, so it becomes a single directory with its blank and quotes
      // kept.
      EXPECT_EQ(Imap4Translator::cachePathForMailbox("/cache", e.name, e.delimiter), "/cache/Archive \"2024\"");
    }
  }
  EXPECT_TRUE(sawInbox && sawFolder);
  // "%" does not match across a delimiter, so the pattern finds just the direct children of the
  // folder, here one.
  auto below = translator->mailboxesAtPathSearchPattern("", folder + ".%");
  ASSERT_TRUE(below && below->size() == 1u) << translator->error();
  EXPECT_EQ((*below)[0].name, folder + ".Sub");
  // The server's delimiter "." becomes a directory separator in the cache, so "Sub" lies below its
  // parent folder.
  EXPECT_EQ(Imap4Translator::cachePathForMailbox("/cache", (*below)[0].name, (*below)[0].delimiter),
            "/cache/Archive \"2024\"/Sub");

  ASSERT_TRUE(translator->appendMessageToMailbox(messageText("Appended"), folder)) << translator->error();
  // The retrieval reads the mailbox set here, so it must find the one message just appended and
  // not the mail of INBOX. INBOX is set again before the folder is deleted.
  translator->setMailbox(folder);
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  EXPECT_EQ(translator->retrieveMailFrom(host), 1);
  EXPECT_EQ(pythonReading(destination), expectedReading({"Appended"}));
  translator->setMailbox("INBOX");
  EXPECT_FALSE(translator->appendMessageToMailbox(messageText("Nowhere"), "No Such Folder"));
  EXPECT_FALSE(translator->error().empty());

  ASSERT_TRUE(translator->deleteMailbox(folder + ".Sub")) << translator->error();
  ASSERT_TRUE(translator->deleteMailbox(folder)) << translator->error();
  EXPECT_FALSE(translator->deleteMailbox(folder));
  auto after = translator->mailboxesAtPath("");
  ASSERT_TRUE(after);
  for (const auto& e : *after) EXPECT_NE(e.name, folder);
}

TEST(Imap4TranslatorDovecot, Imap2FetchesAndDeletesWhatWasFetched) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  empty(peer);
  deliver(peer, {"Old one", "Old two"});
  auto host = imapHost(peer, HostObject::Security::TLS, "IMAP2");
  host->setDeleteAfterReceipt(true);
  auto translator = ProtocolTranslator::translatorForHost(host);
  EXPECT_EQ(translator->protocol(), "IMAP2");
  std::string destination = newDestination();
  translator->setSpoolFile(destination);
  size_t logBefore = peer->log().size();
  std::vector<int> numbers;
  ASSERT_EQ(translator->retrieveMailFromRetrievedIndices(host, &numbers), 2);
  EXPECT_EQ(pythonReading(destination), expectedReading({"Old one", "Old two"}));
  {
    OtherClient other(peer);
    other.deleteMessage(1);
  }
  deliver(peer, {"New"});
  std::optional<int> failed;
  // The numbers are 1 and 2 from the retrieval. "Old one" is already gone, "Old two" is now number
  // 1 and "New" is number 2, so going by present positions would remove "New". A message that has
  // already gone does not count as a failure.
  translator->deleteMailFromHostFailedIndex(numbers, host, &failed);
  EXPECT_FALSE(failed);
  OtherClient other(peer);
  EXPECT_EQ(other.subjects(), (std::vector<std::string>{"New"}));
  EXPECT_EQ(peer->log().substr(logBefore).find("wonderland"), std::string::npos);
  // IMAP2 has no folders and no STARTTLS.
  auto* imap2 = dynamic_cast<Imap4Translator*>(translator.get());
  ASSERT_TRUE(imap2);
  // The IMAP2 translator is also an Imap4Translator, so the folder calls exist on it but have to
  // report failure.
  EXPECT_FALSE(imap2->createMailbox("Folder"));
  AlertCapture alerts;
  auto plain = imapHost(peer, HostObject::Security::StartTLS, "IMAP2");
  // When TLS is asked for and cannot be started, the retrieval must stop with 0 messages and not
  // go on in plain text.
  EXPECT_EQ(ProtocolTranslator::translatorForHost(plain)->retrieveMailFrom(plain), 0);
  EXPECT_TRUE(alerts.reported("cannot start TLS")) << alerts.everything();
  empty(peer);
}

TEST(Imap4Translator, CachePathsStayInsideTheCacheDirectory) {
  // The name is split at its own delimiter. "a..b" and "trailing." give empty parts and are
  // refused, as are names that lead upwards, an absolute path, control characters and the empty
  // name. With an empty delimiter the whole name is one part.
  struct Case {
    const char* name;
    const char* delimiter;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"INBOX", ".", "/cache/INBOX"},
      {"Work.Projects", ".", "/cache/Work/Projects"},
      {"Work/Projects", "/", "/cache/Work/Projects"},
      {"Flat name", "", "/cache/Flat name"},
      {"..", ".", nullptr},
      {"a..b", ".", nullptr},
      {"../../etc", "/", nullptr},
      {"..", "/", nullptr},
      {".", "/", nullptr},
      {"evil/../../x", ".", nullptr},
      {"/absolute", "/", nullptr},
      {"tab\there", ".", nullptr},
      {"line\nbreak", ".", nullptr},
      {"", ".", nullptr},
      {"trailing.", ".", nullptr},
  };
  for (const auto& c : cases) {
    // The directory is given with a trailing slash here and without one in the folder test; both
    // must produce a single slash before the name.
    auto path = Imap4Translator::cachePathForMailbox("/cache/", c.name, c.delimiter);
    if (c.path)
      EXPECT_EQ(path.value_or("(refused)"), c.path) << c.name;
    else
      EXPECT_FALSE(path) << c.name << " -> " << path.value_or("");
  }
}

TEST(Imap4Translator, WritesFetchedMessagesInMailboxForm) {
  struct Case {
    const char* name;
    std::string bytes;
    // When false, only "From " with its blank is escaped, so "Fromage" stays. When true, every
    // body line that begins with "From" gets a ">", so "Fromage" becomes ">Fromage". A line that
    // already starts with ">From" gets no second mark.
    bool escapeBareFrom;
    std::string written;
  } cases[] = {
      {"header and body", "Subject: a\r\n\r\nFrom here\r\nFromage\r\n>From\r\n", false,
       "From Mirabox Thu Jan  1 00:00:00 1970\nSubject: a\n\n>From here\nFromage\n>From\n"},
      {"a header only", "Subject: b\r\n", false, "From Mirabox Thu Jan  1 00:00:00 1970\nSubject: b\n\n"},
      {"no final line end", "Subject: c\r\n\r\nlast", false, "From Mirabox Thu Jan  1 00:00:00 1970\nSubject: c\n\nlast\n"},
      {"POP2 escapes every From", "Subject: d\r\n\r\nFromage\r\nFrom x\r\n", true,
       "From Mirabox Thu Jan  1 00:00:00 1970\nSubject: d\n\n>Fromage\n>From x\n"},
  };
  for (const auto& c : cases) {
    Imap4Translator translator;
    std::string before = translator.tempFileWriter().buffer();
    Imap4Translator::writeMessageText(translator, c.bytes, c.escapeBareFrom);
    // Cutting off the earlier length leaves just what this call has written.
    std::string written = translator.tempFileWriter().buffer().substr(before.size());
    // The separator's date is now: compare everything else.
    size_t sep = written.find('\n');
    ASSERT_NE(sep, std::string::npos);
    EXPECT_TRUE(tq::hasPrefix(written, "From Mirabox ")) << c.name << ": " << written;
    // Both texts are compared from their first line end, so the date in the expected separator is
    // never looked at. The rest must match exactly: CRLF becomes a line feed, a header without a
    // body gets its blank line, and a missing final line end is added.
    EXPECT_EQ(written.substr(sep), c.written.substr(c.written.find('\n'))) << c.name;
    translator.tempFileWriter().buffer().clear();
  }
}
