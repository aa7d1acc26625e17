// The IMAP4 dialogue against a real Dovecot on loopback.
#include <gtest/gtest.h>

#include <set>

#include "foundation/TQString.h"
#include "peers/DovecotPeer.h"
#include "retrieval/Imap4Session.h"
#include "support/ConnectionSettings.h"

using mirabox::Imap4Session;
using mirabox::test::ConnectionSettings;
using mirabox::test::DovecotPeer;

namespace {
// The body has a line that starts with "From " and a line with a lone dot. Mailbox files and POP3
// treat these specially, but IMAP sends them as they are, so a fetched message must equal this
// text exactly.
std::string letter(int n) {
  return tq::stringWithFormat(
      "From: sender@example.org\r\nTo: alice@example.org\r\nSubject: Letter %d\r\n\r\nBody %d\r\nFrom the start\r\n.\r\n", n,
      n);
}

// The session works on the connection beside it, so the connection is declared first: members are
// built in the order of declaration and destroyed in reverse.
struct Connected {
  tq::TQPortHandler connection;
  Imap4Session session;
  Connected(const DovecotPeer& peer, bool implicitTLS)
      : connection(implicitTLS ? peer.imapsPort() : peer.imapPort(), "localhost"), session(connection, "localhost") {
    // The TLS settings are in place before the caller reads the greeting. The certificate file
    // serves implicit TLS as well as a later STARTTLS, which begins on the plain port.
    connection.setTLSOptions({peer.certificateFile(), ""});
    connection.setUsesImplicitTLS(implicitTLS);
  }
};
}  // namespace

TEST(Imap4SessionDovecot, LoginSelectFetchAndDeleteByUID) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  std::string why;
  // The counts below, 3 and later 4, hold only if the mailbox starts out empty.
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(peer->deliver("alice", letter(i), &why)) << why;

  Connected c(*peer, false);
  ASSERT_TRUE(c.session.readGreeting()) << c.session.error();
  ASSERT_TRUE(c.session.startTLS()) << c.session.error();
  EXPECT_TRUE(c.connection.isEncrypted());
  ASSERT_TRUE(c.session.login("alice", "wonderland", false)) << c.session.error();
  // STARTTLS was A000001: no tag repeats on the connection.
  EXPECT_EQ(c.session.currentTag(), "A000002");
  uint32_t validity = 0;
  auto count = c.session.select("INBOX", &validity);
  ASSERT_TRUE(count) << c.session.error();
  EXPECT_EQ(*count, 3u);  // from "* 3 EXISTS", whatever comes first
  EXPECT_NE(validity, 0u);

  auto header = c.session.fetchHeader(2);
  ASSERT_TRUE(header) << c.session.error();
  EXPECT_NE(header->bytes.find("Subject: Letter 2\r\n"), std::string::npos);
  EXPECT_FALSE(header->isSeen());
  auto message = c.session.fetchMessage(2);
  ASSERT_TRUE(message) << c.session.error();
  EXPECT_EQ(message->bytes, letter(2));  // byte for byte, literal read by count
  auto uids = c.session.fetchUIDs();
  ASSERT_TRUE(uids && uids->size() == 3u);
  // Message numbers start at 1 and the vector at 0, so entry 1 belongs to message 2.
  EXPECT_EQ((*uids)[1].uid, message->uid);
  // Fetching does not mark the message read on the server.
  EXPECT_FALSE(c.session.fetchHeader(2)->isSeen());

  // Delete what was fetched, by UID, in a later session: the numbers have moved.
  uint32_t fetchedUid = message->uid;
  ASSERT_TRUE(c.session.logout());
  ASSERT_TRUE(peer->deliver("alice", letter(4), &why)) << why;
  Connected later(*peer, true);
  ASSERT_TRUE(later.session.readGreeting()) << later.session.error();
  ASSERT_TRUE(later.session.login("alice", "wonderland", false)) << later.session.error();
  // A failed SELECT becomes 0 through value_or and so cannot pass for the expected count. The 4
  // messages are the three first letters and Letter 4; the deletion leaves 3.
  ASSERT_EQ(later.session.select("INBOX").value_or(0), 4u);
  ASSERT_TRUE(later.session.deleteMessagesWithUIDs({fetchedUid})) << later.session.error();
  // Selecting again gets a fresh count from the server after the deletion.
  ASSERT_EQ(later.session.select("INBOX").value_or(0), 3u);
  for (uint32_t i = 1; i <= 3; ++i) EXPECT_EQ(later.session.fetchHeader(i)->bytes.find("Letter 2"), std::string::npos);
  EXPECT_TRUE(later.session.logout());
}

TEST(Imap4SessionDovecot, NoTagRepeatsOnAConnection) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  // Every command of a whole session, the ones before the login included.
  Connected c(*peer, false);
  ASSERT_TRUE(c.session.readGreeting()) << c.session.error();
  std::vector<std::string> tags;
  // The tag is read right after each command, while it is still that command's tag. The parameter
  // is a plain bool, so calls that return an optional pass has_value().
  auto note = [&](bool ok) {
    ASSERT_TRUE(ok) << c.session.error();
    tags.push_back(c.session.currentTag());
  };
  note(c.session.capability());
  note(c.session.startTLS());
  note(c.session.capability());
  note(c.session.login("alice", "wonderland", false));
  note(c.session.capability());
  note(c.session.select("INBOX").has_value());
  note(c.session.fetchUIDs().has_value());
  note(c.session.logout());
  // A set drops duplicates, so a repeated tag makes it smaller than the vector: 8 commands must
  // leave 8 distinct tags.
  std::set<std::string> distinct(tags.begin(), tags.end());
  EXPECT_EQ(distinct.size(), tags.size()) << tq::join(tags, " ");
}

TEST(Imap4SessionDovecot, FoldersWithBlanksAndQuotesRoundTrip) {
  ConnectionSettings settings;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  Connected c(*peer, true);
  ASSERT_TRUE(c.session.readGreeting());
  ASSERT_TRUE(c.session.login("bob", "builder", false)) << c.session.error();
  // A blank forces a name to be quoted, and the quote and the backslash must be escaped inside a
  // quoted string.
  const std::string names[] = {"Plain", "With Blank", "Quote\"And\\Slash"};
  for (const auto& n : names) {
    // Clears a folder left by an earlier run. The result is ignored because normally there is
    // nothing to delete.
    c.session.deleteMailbox(n);
    ASSERT_TRUE(c.session.create(n)) << c.session.error();
  }
  EXPECT_FALSE(c.session.create("Plain"));  // exists already: refused, reported
  EXPECT_NE(c.session.error().find("CREATE Plain"), std::string::npos) << c.session.error();
  // "*" also matches across hierarchy delimiters, so the list covers folders at every level.
  auto entries = c.session.list("", "*");
  ASSERT_TRUE(entries) << c.session.error();
  for (const auto& n : names) {
    auto it = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.name == n; });
    ASSERT_NE(it, entries->end()) << n;
    EXPECT_EQ(it->delimiter, ".");  // the delimiter the server names
  }
  // The text goes in with bare line feeds and must come back with CRLF line ends, as the fetch
  // below expects. The folder was created above, so this is its one message.
  ASSERT_TRUE(c.session.append("With Blank", "From: x@example.org\nSubject: appended\n\nline\n")) << c.session.error();
  ASSERT_EQ(c.session.select("With Blank").value_or(0), 1u);
  EXPECT_EQ(c.session.fetchMessage(1)->bytes, "From: x@example.org\r\nSubject: appended\r\n\r\nline\r\n");
  ASSERT_TRUE(c.session.select("INBOX"));  // the server closes a session whose selected folder goes
  for (const auto& n : names) EXPECT_TRUE(c.session.deleteMailbox(n)) << c.session.error();
  // A name with a line end cannot add a command: it goes as a literal and the
  // server refuses it as a name.
  EXPECT_FALSE(c.session.create("Evil\r\nA999 DELETE INBOX"));
  // A successful SELECT shows that the dialogue is still in step after the refused name and that
  // INBOX is still there.
  EXPECT_TRUE(c.session.select("INBOX"));
  EXPECT_TRUE(c.session.logout());
}

TEST(Imap4SessionDovecot, WrongPasswordAndPasswordsWithBlanks) {
  ConnectionSettings settings;
  DovecotPeer::Options options;
  // The password has a blank and quotes, so it reaches the server intact only if the login command
  // quotes and escapes it.
  options.users = {{"dave", "pass word \"quoted\""}};
  std::string why;
  auto peer = DovecotPeer::start(options, &why);
  if (!peer) MIRABOX_PEER_MISSING("Dovecot cannot run here: " + why);
  {
    Connected c(*peer, true);
    ASSERT_TRUE(c.session.readGreeting());
    EXPECT_FALSE(c.session.login("dave", "wrong", false));
    EXPECT_NE(c.session.error().find("the login was refused"), std::string::npos) << c.session.error();
    // The search text is the password itself, so the wording of the error must not contain "wrong"
    // either.
    EXPECT_EQ(c.session.error().find("wrong"), std::string::npos);  // no password in error texts
  }
  Connected c(*peer, true);
  ASSERT_TRUE(c.session.readGreeting());
  EXPECT_TRUE(c.session.login("dave", "pass word \"quoted\"", false)) << c.session.error();
  EXPECT_TRUE(c.session.logout());
}
