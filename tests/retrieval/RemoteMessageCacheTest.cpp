// The lasting cache of server folders: where it lives and how it is
// protected, that hostile folder names (also as a scripted server lists
// them) cannot lead out of it, and that what is kept belongs to one
// UIDVALIDITY only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "peers/ScriptedServer.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/RemoteMessageCache.h"
#include "retrieval/TranslatorTestSupport.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using mirabox::RemoteMessageCache;

namespace {

// Unsets XDG_CACHE_HOME because the environment belongs to the whole process: a value from the
// shell or an earlier test would move the cache out of the fresh home.
std::string freshCacheHome() {
  std::string home = mirabox::test::TestHome::installFreshHome();
  unsetenv("XDG_CACHE_HOME");
  return home;
}

// Uses lstat so that a link reports itself and not its target. If the call fails, the zeroed
// struct gives mode 0, which does not pass for 0700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

}  // namespace

TEST(RemoteMessageCache, LivesInThePrivateCacheDirectory) {
  std::string home = freshCacheHome();
  EXPECT_EQ(tq::ProcessInfo::cacheDirectory(), home + "/.cache/Mirabox");
  EXPECT_EQ(modeOf(home + "/.cache/Mirabox"), 0700u);

  std::string xdg = home + "/xdg";
  mkdir(xdg.c_str(), 0755);
  setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  EXPECT_EQ(tq::ProcessInfo::cacheDirectory(), xdg + "/Mirabox");
  // A loose mode of our own directory is tightened; a relative setting is not used.
  chmod((xdg + "/Mirabox").c_str(), 0755);
  // The call itself does the tightening, so it has to come between the chmod and the reading of
  // the mode.
  EXPECT_EQ(tq::ProcessInfo::cacheDirectory(), xdg + "/Mirabox");
  EXPECT_EQ(modeOf(xdg + "/Mirabox"), 0700u);
  setenv("XDG_CACHE_HOME", "relative/dir", 1);
  EXPECT_EQ(tq::ProcessInfo::cacheDirectory(), home + "/.cache/Mirabox");

  // A link planted in its place is refused, not followed.
  std::string target = home + "/elsewhere";
  // The target is a private directory with mode 0700, so its mode gives no ground for refusal; the
  // link alone must cause the throw.
  mkdir(target.c_str(), 0700);
  std::string planted = home + "/planted";
  mkdir(planted.c_str(), 0700);
  ASSERT_EQ(symlink(target.c_str(), (planted + "/Mirabox").c_str()), 0);
  setenv("XDG_CACHE_HOME", planted.c_str(), 1);
  EXPECT_THROW(tq::ProcessInfo::cacheDirectory(), tq::TQException);
  unsetenv("XDG_CACHE_HOME");
}

TEST(RemoteMessageCache, HostileNamesStayOneComponentInsideTheCache) {
  std::string home = freshCacheHome();
  auto host =
      mirabox::test::makeHost("imap.example.org", 143, "alice", "pw", mirabox::HostObject::Security::None, "IMAP4");
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += (i ? "/" : "") + std::string("level");
  // The name with a NUL gives its length, 8, because a plain literal would end at "nul". The deep
  // name is 5999 bytes, far more than one file name can hold. "%2e%2e" stands beside ".." so that
  // a name which already looks escaped has to get a directory of its own.
  struct Case {
    std::string folder;
  } cases[] = {{"INBOX"},
               {"../x"},
               {".."},
               {"."},
               {""},
               {"a\r\nb"},
               {"Lists/dev"},
               {"/etc/passwd"},
               {std::string("nul\0byte", 8)},
               {deep},
               {"%2e%2e"},
               {std::string(300, '\x01')}};
  std::string root = tq::ProcessInfo::cacheDirectory();
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.substr(0, 40));
    std::string dir = RemoteMessageCache::directoryForFolder(*host, c.folder);
    std::string account = tq::deletingLastPathComponent(dir);
    // Two steps up from the folder's directory must be the cache root, so a slash in the name, as
    // in "Lists/dev", must not add a level.
    EXPECT_EQ(tq::deletingLastPathComponent(account), root);
    std::string component = tq::lastPathComponent(dir);
    EXPECT_FALSE(component.empty());
    // Ruling out a leading dot rules out "." and ".." as well as hidden names.
    EXPECT_NE(component[0], '.');
    EXPECT_LE(component.size(), 200u);
    // Characters from 0x21 to 0x7e pass. A byte of 0x80 or more fails whether char is signed
    // (negative) or unsigned (too large).
    for (char ch : component) EXPECT_TRUE(ch > 0x20 && ch < 0x7f && ch != '/') << int(ch);
    EXPECT_TRUE(seen.insert(component).second) << "two names share a directory";
    RemoteMessageCache cache(dir);
    cache.setValidity("1");
    ASSERT_TRUE(cache.storeMessage("7", "message"));
    EXPECT_EQ(modeOf(dir), 0700u);
  }
  // Nothing was made anywhere but in the account's directory.
  auto accounts = tq::FileManager::directoryContents(root).value_or(std::vector<std::string>{});
  // The twelve folders belong to one host, so they share one account directory.
  EXPECT_EQ(accounts.size(), 1u);
  EXPECT_FALSE(mirabox::test::exists(home + "/.cache/x"));
  EXPECT_FALSE(mirabox::test::exists(tq::deletingLastPathComponent(root) + "/x"));
}

TEST(RemoteMessageCache, KeepsMessagesByValidityAndKeyAcrossObjects) {
  freshCacheHome();
  std::string dir = tq::ProcessInfo::cacheDirectory() + "/acct/INBOX";
  {
    RemoteMessageCache cache(dir);
    cache.setValidity("100");
    ASSERT_TRUE(cache.storeMessage("1", "first"));
    ASSERT_TRUE(cache.storeMessage("2", "second"));
    ASSERT_TRUE(cache.storeHeaderList("list"));
  }
  {
    // A later run finds them under the same validity.
    RemoteMessageCache cache(dir);
    // There is no setValidity here: the value and the messages must come from disk, as the object
    // that wrote them is gone.
    EXPECT_EQ(cache.validity(), "100");
    EXPECT_EQ(cache.message("1").value_or(""), "first");
    EXPECT_EQ(cache.headerList().value_or(""), "list");
    EXPECT_FALSE(cache.message("3"));
    // While another user holds the folder, a new validity hides the old
    // messages without removing them; they are never found under it.
    RemoteMessageCache other(dir);
    other.setValidity("200");
    EXPECT_FALSE(other.message("1"));
    EXPECT_FALSE(other.headerList());
    // The cache object of this block is still alive and counts as the other user, so dropStale
    // declines. The closing brace ends both objects, and the same call succeeds below.
    EXPECT_FALSE(other.dropStale());
  }
  RemoteMessageCache cache(dir);
  EXPECT_EQ(cache.validity(), "200");
  EXPECT_TRUE(cache.dropStale());
  auto names = tq::FileManager::directoryContents(dir).value_or(std::vector<std::string>{});
  // Names beginning with m or h are taken as kept messages and header lists; other names may stay.
  for (const auto& n : names) EXPECT_TRUE(n[0] != 'm' && n[0] != 'h') << n << " survived the new validity";
}

// The names a hostile server lists reach the cache only as one encoded
// component each: whatever the LIST said, everything made stays inside the
// account's directory.
TEST(RemoteMessageCache, FolderNamesFromAScriptedServerStayInside) {
  using Step = mirabox::test::ScriptedServer::Step;
  std::string home = freshCacheHome();
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += (i ? "/" : "") + std::string("d");
  mirabox::test::ConnectionSettings settings;
  std::vector<Step> script{Step::send("* OK IMAP4rev1 ready\r\n")};
  // One exchange: wait for a line from the client, then send the reply. The replies carry fixed
  // tags, so they fit a client that counts its commands from A000001 in the order capability,
  // login, list, logout.
  auto answer = [&](const std::string& reply) {
    script.push_back(Step::expectLine());
    script.push_back(Step::send(reply));
  };
  answer("* CAPABILITY IMAP4rev1\r\nA000001 OK done\r\n");
  answer("A000002 OK [CAPABILITY IMAP4rev1] logged in\r\n");
  // The second name comes as a literal, since a quoted string cannot carry CR LF; {7} counts its
  // bytes, 3 for bad, 2 for the line break and 2 for xy.
  answer("* LIST () \"/\" \"../x\"\r\n* LIST () \"/\" {7}\r\nbad\r\nxy\r\n* LIST () \"/\" \"" + deep +
         "\"\r\n* LIST () \"/\" \"/etc\"\r\n* LIST () \"/\" \"..\"\r\nA000003 OK done\r\n");
  answer("* BYE bye\r\nA000004 OK done\r\n");
  mirabox::test::ScriptedServer server(script);
  auto host =
      mirabox::test::makeHost("localhost", server.port(), "alice", "pw", mirabox::HostObject::Security::None, "IMAP4");
  auto translator =
      std::dynamic_pointer_cast<mirabox::Imap4Translator>(mirabox::ProtocolTranslator::translatorForHost(host));
  ASSERT_TRUE(translator);
  translator->setContextHost(host);
  auto entries = translator->mailboxesAtPathSearchPattern("", "*");
  ASSERT_TRUE(entries) << translator->error();
  ASSERT_EQ(entries->size(), 5u);
  // The translator hands the name on with its line break intact, so making it fit for a path is
  // left to directoryForFolder.
  EXPECT_EQ((*entries)[1].name, "bad\r\nxy");
  std::string root = tq::ProcessInfo::cacheDirectory();
  std::string account;
  for (const auto& entry : *entries) {
    std::string dir = RemoteMessageCache::directoryForFolder(*host, entry.name);
    if (account.empty()) account = tq::deletingLastPathComponent(dir);
    EXPECT_EQ(tq::deletingLastPathComponent(dir), account);
    RemoteMessageCache cache(dir);
    cache.setValidity("1");
    EXPECT_TRUE(cache.storeMessage("1", "x"));
  }
  EXPECT_EQ(tq::deletingLastPathComponent(account), root);
  // Five folders, each one directory level below the account; nothing else.
  auto made = tq::FileManager::directoryContents(account).value_or(std::vector<std::string>{});
  // Five also shows that no two names were mapped to the same directory.
  EXPECT_EQ(made.size(), 5u);
  for (const auto& name : made) {
    bool isDirectory = false;
    EXPECT_TRUE(tq::FileManager::fileExists(account + "/" + name, &isDirectory) && isDirectory) << name;
  }
  EXPECT_EQ(tq::FileManager::directoryContents(root).value_or(std::vector<std::string>{}).size(), 1u);
  // Here "../x" would land if joined unchanged to the account's directory; the next line looks
  // where it would land from the root.
  EXPECT_FALSE(mirabox::test::exists(root + "/x"));
  EXPECT_FALSE(mirabox::test::exists(tq::deletingLastPathComponent(root) + "/x"));
}
