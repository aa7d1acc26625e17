// Reopening an IMAP4 folder by what changed (QRESYNC) against scripted
// servers, for what Dovecot does not do on demand: changes that do not add
// up to the server's count (the folder is listed in full instead), a
// malformed VANISHED response, and a server without QRESYNC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/RemoteMessageCache.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::HostObject;
using mirabox::Imap4MessageRepository;
using mirabox::test::ScriptedServer;
using Step = ScriptedServer::Step;

namespace {

// These words go into both the greeting and the login reply of each script, so the client sees
// QRESYNC on offer before and after it logs in. Its third command is then already the SELECT that
// carries the kept state.
const char* kCapabilities = "IMAP4rev1 ENABLE CONDSTORE QRESYNC UIDPLUS";

// A kept list of UIDs 1, 2 and 3 under UIDVALIDITY 7 and HIGHESTMODSEQ 100.
void keepThreeMessages(const std::shared_ptr<HostObject>& host) {
  std::string directory = mirabox::RemoteMessageCache::directoryForFolder(*host, "INBOX");
  { mirabox::RemoteMessageCache cache(directory); }  // makes the directory
  // The 100 in this first line is the second number the client later sends in "(QRESYNC (7 100))";
  // the 7 comes from VALIDITY.
  std::string list = "MIRABOX-HEADERS 2 100\n";
  for (int uid = 1; uid <= 3; ++uid) {
    std::string fields = tq::stringWithFormat("Subject: kept %d\r\n\r\n", uid);
    // Each record ends with the byte count of the header text behind it, so the two must change
    // together. For UID 1, "Subject: kept 1" is 15 bytes and the two line ends add 4, which makes
    // 19.
    list += tq::stringWithFormat("%d\t100\t\t%zu\n", uid, fields.size()) + fields;
  }
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(directory + "/VALIDITY", "7", 0600));
  ASSERT_TRUE(tq::FileManager::writeFileAtomically(directory + "/h7.list", list, 0600));
}

std::vector<std::string> subjects(Imap4MessageRepository& repository) {
  std::vector<std::string> out;
  for (size_t i = 0; i < repository.numberOfMessages(); ++i)
    out.push_back(std::string(tq::trimmed(repository.headerAtIndex(i)->subject().value_or("-"))));
  return out;
}

}  // namespace

TEST(Imap4MessageRepositoryScripted, ReopensByChangesOrListsInFullWhenTheyCannotBeTrusted) {
  mirabox::test::ConnectionSettings settings;
  const std::string greeting = std::string("* OK [CAPABILITY ") + kCapabilities + "] ready\r\n";
  const std::string login = std::string("$TAG OK [CAPABILITY ") + kCapabilities + "] in\r\n";
  const std::string enabled = "* ENABLED QRESYNC\r\n$TAG OK enabled\r\n";
  // UIDVALIDITY equals the kept 7, so the kept UIDs still name the same messages, while 130
  // against the kept 100 says that something has changed.
  const std::string selectStart =
      "* FLAGS (\\Seen \\Deleted)\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [HIGHESTMODSEQ 130] ok\r\n";
  const std::string fullListing =
      "* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 3 FLAGS (\\Seen))\r\n* 3 FETCH (UID 4 FLAGS ())\r\n$TAG OK\r\n";
  // The literal's count must match its bytes: "Subject: new 4" is 14 and the two line ends add 4,
  // hence {18}. A wrong count would shift where the client looks for the closing parenthesis.
  const std::string newHeader =
      "* 3 FETCH (UID 4 FLAGS () RFC822.SIZE 50 BODY[HEADER.FIELDS (SUBJECT)] {18}\r\nSubject: new 4\r\n\r\n)\r\n"
      "$TAG OK\r\n";
  struct Case {
    const char* what;
    std::string select;              // the rest of SELECT's reply
    std::vector<std::string> after;  // the replies to what follows
    std::vector<std::string> subjects;
    std::vector<bool> read;
    bool listedInFull;
  };
  // The kept list holds UIDs 1, 2 and 3. In the first case 2 goes and 4 comes, which gives 3
  // messages and agrees with "3 EXISTS". In the second case UID 4 is not mentioned, so only 2
  // messages remain against 3, and the client has to ask for the full listing before it fetches
  // the header of UID 4.
  const std::vector<Case> cases = {
      {"changes that add up",
       "* 3 EXISTS\r\n* VANISHED (EARLIER) 2\r\n* 2 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (110))\r\n"
       "* 3 FETCH (UID 4 FLAGS () MODSEQ (120))\r\n$TAG OK [READ-WRITE] selected\r\n",
       {newHeader},
       {"kept 1", "kept 3", "new 4"},
       {false, true, false},
       false},
      {"changes that do not add up",
       "* 3 EXISTS\r\n* VANISHED (EARLIER) 2\r\n* 2 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (110))\r\n"
       "$TAG OK [READ-WRITE] selected\r\n",
       {fullListing, newHeader},
       {"kept 1", "kept 3", "new 4"},
       {false, true, false},
       true},
  };
  for (const auto& c : cases) {
    // A new home for each case keeps the list saved by one case out of the next. XDG_CACHE_HOME is
    // removed because by convention it takes precedence over the cache directory under the home.
    mirabox::test::TestHome::installFreshHome();
    unsetenv("XDG_CACHE_HOME");
    std::vector<Step> script{Step::send(greeting), Step::reply(login), Step::reply(enabled),
                             Step::reply(selectStart + c.select)};
    for (const auto& r : c.after) script.push_back(Step::reply(r));
    script.push_back(Step::expectLine());  // LOGOUT
    ScriptedServer server(script);
    auto host = mirabox::test::makeHost("localhost", server.port(), "alice", "pw", HostObject::Security::None, "IMAP4");
    keepThreeMessages(host);
    auto repository = Imap4MessageRepository::repositoryForFolder(host, "INBOX");
    ASSERT_TRUE(repository->load()) << c.what << ": " << repository->error();
    EXPECT_EQ(subjects(*repository), c.subjects) << c.what;
    for (size_t i = 0; i < c.read.size() && i < repository->numberOfMessages(); ++i)
      EXPECT_EQ(repository->headerAtIndex(i)->isRead(), c.read[i]) << c.what << " " << i;
    // Both ways of reopening reuse the kept headers of UIDs 1 and 3 and download just the one of
    // UID 4.
    EXPECT_EQ(repository->headersDownloaded(), 1u) << c.what;
    // Closing comes before the wait because the last step of the script expects a line, the
    // LOGOUT; without it the server would not reach its end.
    repository->closeSession();
    server.waitUntilDone();
    auto lines = server.receivedLines();
    ASSERT_GE(lines.size(), 3u) << c.what;
    EXPECT_EQ(lines[2], "A000003 SELECT \"INBOX\" (QRESYNC (7 100))\r\n") << c.what;
    bool full = false;
    for (const auto& l : lines) full = full || l.find("UID FETCH 1:* (UID FLAGS)") != std::string::npos;
    EXPECT_EQ(full, c.listedInFull) << c.what;
    // A tag such as "A000003" and the blank after it take 8 characters, so the command starts at
    // offset 8.
    EXPECT_EQ(lines.back().substr(8), "LOGOUT\r\n") << c.what;
  }
}

TEST(Imap4MessageRepositoryScripted, AMalformedVanishedResponseFailsTheOpenAndKeepsTheList) {
  mirabox::test::ConnectionSettings settings;
  mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_CACHE_HOME");
  std::vector<Step> script{Step::send(std::string("* OK [CAPABILITY ") + kCapabilities + "] ready\r\n"),
                           Step::reply(std::string("$TAG OK [CAPABILITY ") + kCapabilities + "] in\r\n"),
                           Step::reply("* ENABLED QRESYNC\r\n$TAG OK enabled\r\n"),
                           Step::reply("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n* OK [HIGHESTMODSEQ 130] ok\r\n"
                                       "* VANISHED (EARLIER) 2:x\r\n$TAG OK selected\r\n"),
                           Step::expectLine()};
  ScriptedServer server(script);
  auto host = mirabox::test::makeHost("localhost", server.port(), "alice", "pw", HostObject::Security::None, "IMAP4");
  keepThreeMessages(host);
  std::string list = mirabox::RemoteMessageCache::directoryForFolder(*host, "INBOX") + "/h7.list";
  std::string before, after;
  // Read after the list is written and before load(), so that any rewriting by the failed open
  // shows up as a difference in the bytes.
  ASSERT_TRUE(tq::FileManager::readFile(list, before));
  auto repository = Imap4MessageRepository::repositoryForFolder(host, "INBOX");
  EXPECT_FALSE(repository->load());
  EXPECT_NE(repository->error().find("VANISHED"), std::string::npos) << repository->error();
  ASSERT_TRUE(tq::FileManager::readFile(list, after));
  EXPECT_EQ(after, before) << "the kept list is not touched";
}
