// Hosts and the host list file: the twelve values and the version rule, the
// passwords kept out of the file, atomic 0600 saves, and what a broken file
// gets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "foundation/Console.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"
#include "foundation/Task.h"
#include "net/MemoryCredentialStore.h"
#include "retrieval/HostLoader.h"
#include "retrieval/TQArchiver.h"
#include "retrieval/TQUnarchiver.h"
#include "support/TestHome.h"

using mirabox::HostList;
using mirabox::HostLoader;
using mirabox::HostObject;

namespace {

// Keeps the text of each alert instead of showing it, so a test can count and search the alerts. A
// question is answered with 1 at once, so no test waits for a user.
struct CapturingPresenter : tq::AlertPresenter {
  std::vector<std::string> alerts;
  void showAlert(const std::string&, const std::string& text) override { alerts.push_back(text); }
  int runQuestion(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
    return 1;
  }
};

// A store that cannot be reached, like a desktop without a keyring.
struct UnreachableStore : tq::CredentialStore {
  // The store's name and its error text both turn up in the alert that
  // WithoutAReachableStoreThePasswordIsNotWrittenAnywhere expects, so changing either one breaks
  // that test.
  std::string storeName() const override { return "the unreachable store"; }
  std::optional<std::string> passwordForHost(const std::string&, const std::string&, std::string* error) override {
    *error = "no bus";
    return std::nullopt;
  }
  bool setPasswordForHost(const std::string&, const std::string&, const std::string&, std::string* error) override {
    *error = "no bus";
    return false;
  }
  bool removePasswordForHost(const std::string&, const std::string&, std::string* error) override {
    *error = "no bus";
    return false;
  }
};

// Gives each test its own home, presenter, console capture, in-memory password store and loader.
// What a test finds in the host file, the alerts or the store is therefore its own doing.
class HostLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mirabox::test::TestHome::installFreshHome();
    presenter = std::make_shared<CapturingPresenter>();
    tq::ErrorHandler::mainHandler().setPresenter(presenter);
    // The sink holds a pointer to this fixture, so TearDown() must take it away again before the
    // fixture is destroyed.
    tq::Console::setSink([this](const std::string& line) { console.push_back(line); });
    store = std::make_shared<tq::MemoryCredentialStore>();
    loader = std::make_unique<HostLoader>();
    loader->setCredentialStore(store);
  }
  void TearDown() override {
    tq::Console::setSink(nullptr);
    // The error handler outlives the test, so it gets a terminal presenter back in place of the
    // capturing one.
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
  }
  // The result of the read is not checked. Callers first assert the save that makes the file,
  // because a search for the password in an empty text would prove nothing.
  std::string fileText() {
    std::string text;
    tq::FileManager::readFile(loader->path(), text);
    return text;
  }
  // A failed ASSERT leaves only this helper and not the test that called it, and it needs a
  // function that returns void.
  void writeFile(const std::string& text) {
    ASSERT_TRUE(tq::FileManager::writeFileAtomically(loader->path(), text, 0600));
  }
  bool consoleMentions(const std::string& text) {
    for (const auto& line : console)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<CapturingPresenter> presenter;
  // Lines pile up over the whole test; a test that loads several files has to clear them in
  // between.
  std::vector<std::string> console;
  std::shared_ptr<tq::MemoryCredentialStore> store;
  std::unique_ptr<HostLoader> loader;
};

// The values differ from those of a new host, such as enabled being false and security being TLS.
// A field lost on the way through the file would come back as its default and be noticed.
std::shared_ptr<HostObject> fullHost() {
  auto h = std::make_shared<HostObject>();
  h->setHost("pop.example.org");
  h->setUsername("joe");
  h->setProtocol("POP3");
  h->setPort(995);
  h->setEnabled(false);
  h->setRetrieveAll(true);
  h->setDeleteAfterReceipt(true);
  h->setUsesAPOP(true);
  h->setSecurity(HostObject::Security::TLS);
  h->setConfiguredPort(995);
  h->setCAFile("/etc/mirabox/ca.pem");
  h->setPasswordCommand("pass show mail/joe");
  // The quotes inside the value make the file format escape them on writing and undo that on
  // reading.
  h->userInfo()["Note"] = tq::PlistValue("a \"quoted\" value");
  // The byte e9 followed by t is not valid UTF-8, so the password has to travel as plain bytes.
  // The tests search the file for its first four characters.
  h->setPassword("s3cr\xe9t pw");
  return h;
}

// A file written in the older forms the reader still accepts.
std::string archiveOfVersion(int version, int port, const std::string& legacyPassword = "", int passwordLength = -1) {
  // Values are stored by position, so the order of these calls is the file format. The versions
  // share the first six values; version 2 then ends with a password of fixed size, version 3 has
  // three more integers and the password as data, and version 4 adds the protocol and a
  // dictionary.
  tq::TQArchiver a;
  a.beginObject("HostObject", version);
  a.encodeCString("old.example.org");
  a.encodeCString("ann");
  a.encodeInt32(port);
  a.encodeInt32(1);  // delete after receipt
  // A passwordLength of -1 means the size of legacyPassword. A caller whose stored text is longer
  // than the password it stands for gives the length itself.
  a.encodeInt32(passwordLength >= 0 ? passwordLength : static_cast<int32_t>(legacyPassword.size()));
  a.encodeInt32(0);  // retrieve all
  if (version == 2) {
    std::string bytes = legacyPassword;
    // Fills a shorter password with zero bytes, or cuts a longer one, because the version 2 field
    // has a fixed size.
    bytes.resize(HostObject::kVersion2PasswordLength, '\0');
    a.encodeBytes(bytes);
  } else {
    // These three values differ from a new host's defaults (enabled, no APOP, reserved 0), so a
    // test can tell that they were read from the file.
    a.encodeInt32(0);  // enabled
    a.encodeInt32(1);  // uses APOP
    a.encodeInt32(7);  // reserved
    a.encodeData(legacyPassword);
    if (version >= 4) {
      // Only version 4 names its protocol here; for the older versions the reader has to work it
      // out from the port.
      a.encodeString("IMAP4");
      a.encodeDictionary({});
    }
  }
  a.endObject();
  return a.archive();
}

}  // namespace

TEST_F(HostLoaderTest, ANewHostHasTheDocumentedValues) {
  HostObject h;
  EXPECT_EQ(h.host(), "");
  EXPECT_EQ(h.username(), "");
  EXPECT_EQ(h.protocol(), "");
  EXPECT_EQ(h.port(), 0);
  EXPECT_EQ(h.passwordLength(), 0);
  EXPECT_TRUE(h.enabled());
  EXPECT_FALSE(h.retrieveAll());
  EXPECT_FALSE(h.deleteAfterReceipt());
  EXPECT_FALSE(h.usesAPOP());
  EXPECT_EQ(h.reserved(), 0);
  EXPECT_TRUE(h.userInfo().empty());
  EXPECT_EQ(h.security(), HostObject::Security::StartTLS);
  EXPECT_FALSE(h.configuredPort());
  EXPECT_FALSE(h.allowsPlaintextLogin());
  // An empty password still counts as a set one, so testing password() for an empty string cannot
  // replace hasPassword().
  h.setPassword("");
  EXPECT_TRUE(h.hasPassword());
  EXPECT_EQ(h.password(), "");
}

TEST_F(HostLoaderTest, SavedAndLoadedAgainEverythingButThePortComesBack) {
  auto saved = fullHost();
  ASSERT_TRUE(loader->saveHosts({saved}));
  // The password went to the store, and nowhere into the file.
  std::string text = fileText();
  EXPECT_EQ(text.find("s3cr"), std::string::npos);
  EXPECT_EQ(store->passwordForHost("pop.example.org", "joe", nullptr), std::optional<std::string>("s3cr\xe9t pw"));
  // Once the store has the password, the save drops it from the host in memory too.
  // WithoutAReachableStoreThePasswordIsNotWrittenAnywhere shows the other case, where the host
  // keeps it.
  EXPECT_FALSE(saved->hasPassword());

  auto loaded = loader->loadHosts();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 1u);
  const HostObject& h = *(*loaded)[0];
  EXPECT_EQ(h.host(), "pop.example.org");
  EXPECT_EQ(h.username(), "joe");
  EXPECT_EQ(h.protocol(), "POP3");
  EXPECT_EQ(h.port(), 0);  // the protocol's configured port serves
  EXPECT_FALSE(h.enabled());
  EXPECT_TRUE(h.retrieveAll());
  EXPECT_TRUE(h.deleteAfterReceipt());
  EXPECT_TRUE(h.usesAPOP());
  EXPECT_EQ(h.security(), HostObject::Security::TLS);
  // The port 995 was set twice before saving: port() came back as 0 above, while the configured
  // port keeps its 995.
  EXPECT_EQ(h.configuredPort(), std::optional<int>(995));
  EXPECT_EQ(h.caFile(), "/etc/mirabox/ca.pem");
  EXPECT_EQ(h.passwordCommand(), "pass show mail/joe");
  EXPECT_EQ(h.userInfo().at("Note").string(), "a \"quoted\" value");
  EXPECT_FALSE(h.hasPassword());
  std::string error;
  // The loaded host has no password of its own, and the copy gives up its password command as
  // well, so the password can only come from the store.
  HostObject fromStore = h;
  fromStore.setPasswordCommand("");
  EXPECT_EQ(fromStore.loginPassword(&error, store), std::optional<std::string>("s3cr\xe9t pw")) << error;

  struct stat st;
  ASSERT_EQ(stat(loader->path().c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto entries = tq::FileManager::directoryContents(tq::deletingLastPathComponent(loader->path()));
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, std::vector<std::string>{"MiraboxRemoteHosts"});  // no temporary file left
  EXPECT_TRUE(presenter->alerts.empty());
}

TEST_F(HostLoaderTest, TheFileIsInTheResourceDirectoryAndKeptPrivate) {
  EXPECT_EQ(loader->path(), tq::FileManager::resourceDirectory() + "/MiraboxRemoteHosts");
  writeFile(HostLoader::archivedHosts({}));
  // The existing file is opened up to 0644 first, so the test shows that a save sets 0600 itself
  // and does not take over the mode of the file it replaces.
  chmod(loader->path().c_str(), 0644);
  ASSERT_TRUE(loader->saveHosts({fullHost()}));
  struct stat st;
  ASSERT_EQ(stat(loader->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(HostLoaderTest, AnEmptyListIsAnEmptyArrayAndAMissingFileIsNone) {
  // A missing file gives no list and no alert, as on a first start. A saved empty list gives a
  // list with nothing in it, and callers can tell the two apart.
  EXPECT_FALSE(loader->loadHosts());
  EXPECT_TRUE(presenter->alerts.empty());
  ASSERT_TRUE(loader->saveHosts({}));
  tq::TQUnarchiver check(fileText());
  EXPECT_EQ(check.objectCount(), 0u);
  auto loaded = loader->loadHosts();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->empty());
}

TEST_F(HostLoaderTest, OlderVersionsTakeTheProtocolFromThePort) {
  // Version 3 files carry no protocol name. Both 110 and 995 must lead to POP3, so the port cannot
  // be worked out again from the protocol.
  struct Case {
    int port;
    const char* protocol;
  } cases[] = {{109, "POP2"}, {143, "IMAP2"}, {110, "POP3"}, {995, "POP3"}};
  for (const auto& c : cases) {
    writeFile(archiveOfVersion(3, c.port));
    // Without this the warning of an earlier case would satisfy the console checks of the next
    // one.
    console.clear();
    auto loaded = loader->loadHosts();
    ASSERT_TRUE(loaded && loaded->size() == 1) << c.port;
    const HostObject& h = *(*loaded)[0];
    EXPECT_EQ(h.protocol(), c.protocol) << c.port;
    // The port of an old file is kept, unlike that of a host saved in the current form, which
    // comes back as 0.
    EXPECT_EQ(h.port(), c.port);
    EXPECT_FALSE(h.enabled());  // from the file
    EXPECT_TRUE(h.usesAPOP());
    EXPECT_TRUE(h.deleteAfterReceipt());
    EXPECT_EQ(h.reserved(), 7);
    EXPECT_TRUE(h.userInfo().empty());
    EXPECT_TRUE(consoleMentions("Warning: HostObject.cpp:")) << c.port;
    EXPECT_TRUE(consoleMentions("Unarchiving outdated version 3 of HostObject")) << c.port;
  }
}

TEST_F(HostLoaderTest, AVersionTwoFileKeepsItsFortyCharacterPassword) {
  std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(forty.size(), 40u);
  writeFile(archiveOfVersion(2, 109, forty));
  auto loaded = loader->loadHosts();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  const HostObject& h = *(*loaded)[0];
  EXPECT_EQ(h.password(), forty);
  // Version 2 has no value for enabled, so the default of true stands; the version 3 archives
  // above store 0 and load as disabled.
  EXPECT_TRUE(h.enabled());
  EXPECT_EQ(h.protocol(), "POP2");
  EXPECT_TRUE(consoleMentions("Unarchiving outdated version 2 of HostObject"));
}

TEST_F(HostLoaderTest, AnOldFormPasswordMovesIntoTheStoreAtTheNextSave) {
  // The old form kept the Base64 text of the password in value 10.
  auto encoded = tq::Task::run("/usr/bin/base64", {"-w0"}, std::string("pa:ss w\xf6rd"), true);
  ASSERT_TRUE(encoded.launched && encoded.status == 0);
  // The length given is that of the plain password, 10 bytes. Its Base64 text takes 16 characters,
  // four for every three bytes begun, so the size of the stored text would be the wrong number.
  writeFile(archiveOfVersion(4, 0, encoded.output, 10));
  auto loaded = loader->loadHosts();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  EXPECT_EQ((*loaded)[0]->password(), "pa:ss w\xf6rd");
  EXPECT_EQ((*loaded)[0]->protocol(), "IMAP4");
  ASSERT_TRUE(loader->saveHosts(*loaded));
  EXPECT_EQ(store->passwordForHost("old.example.org", "ann", nullptr), std::optional<std::string>("pa:ss w\xf6rd"));
  EXPECT_EQ(fileText().find(encoded.output), std::string::npos);
  tq::TQUnarchiver check(fileText());
  // Values can only be read in order, so the calls with unused results step over the host, the
  // user name, the port and the delete flag to reach the fifth value.
  check.beginObject(0, "HostObject");
  check.decodeCString();
  check.decodeCString();
  check.decodeInt32();
  check.decodeInt32();
  EXPECT_EQ(check.decodeInt32(), 0);  // password length
  // Steps over values 6 to 9 (retrieve all, enabled, APOP and reserved), which leaves the password
  // data as the tenth.
  for (int i = 0; i < 4; ++i) check.decodeInt32();
  EXPECT_EQ(check.decodeData(), "");  // the password itself
}

TEST_F(HostLoaderTest, UnsupportedVersionsAndBrokenFilesAreReportedAndKept) {
  // Each reason must appear in the alert for its text. In the last two cases the number in the
  // reason is the position of the value: the third should be an integer but is the word port, and
  // with only three values the fourth is missing.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"version 5", archiveOfVersion(4, 0), "Unsupported version (5) of HostObject"},
      {"version 1", archiveOfVersion(4, 0), "Unsupported version (1) of HostObject"},
      {"not a property list", "\x01\x02garbage", "not a Mirabox archive"},
      {"another archive", "{ TQArchiveFormat = Other; }", "not a Mirabox archive"},
      {"a value of the wrong type",
       "{ TQArchiveFormat = MiraboxArchive; TQArchiveFormatVersion = 1; TQClassVersions = { HostObject = 4; };"
       " TQRootObject = ( { TQClass = HostObject; TQValues = ( a, b, port ); } ); }",
       "Value 3 of HostObject 1 in the archive is missing or not a 32-bit integer"},
      {"too few values",
       "{ TQArchiveFormat = MiraboxArchive; TQArchiveFormatVersion = 1; TQClassVersions = { HostObject = 4; };"
       " TQRootObject = ( { TQClass = HostObject; TQValues = ( a, b, 1 ); } ); }",
       "Value 4 of HostObject 1"},
  };
  // The first two texts are good version 4 archives in which only the version number is changed,
  // so nothing else can be the cause of the refusal.
  tq::replaceAll(cases[0].text, "HostObject = 4", "HostObject = 5");
  tq::replaceAll(cases[1].text, "HostObject = 4", "HostObject = 1");
  for (auto& c : cases) {
    writeFile(c.text);
    // Cleared for each case, as exactly one alert is expected per load.
    presenter->alerts.clear();
    EXPECT_FALSE(loader->loadHosts()) << c.name;
    ASSERT_EQ(presenter->alerts.size(), 1u) << c.name;
    EXPECT_NE(presenter->alerts[0].find("There was a problem loading your hosts: "), std::string::npos);
    EXPECT_NE(presenter->alerts[0].find(c.reason), std::string::npos) << c.name << ": " << presenter->alerts[0];
  }
  // Saving over an unreadable file first moves it aside: nothing in it is lost.
  std::string broken = "\x01\x02garbage";
  writeFile(broken);
  ASSERT_TRUE(loader->saveHosts({fullHost()}));
  std::string aside;
  ASSERT_TRUE(tq::FileManager::readFile(loader->path() + ".unreadable", aside));
  EXPECT_EQ(aside, broken);
  // After the save the normal path holds a readable list again, while the broken bytes live on
  // under the other name.
  EXPECT_TRUE(loader->loadHosts());
}

TEST_F(HostLoaderTest, WithoutAReachableStoreThePasswordIsNotWrittenAnywhere) {
  loader->setCredentialStore(std::make_shared<UnreachableStore>());
  auto host = fullHost();
  // A password that cannot be stored does not make the save fail: the host is written without it,
  // and one alert tells of the loss.
  ASSERT_TRUE(loader->saveHosts({host}));
  EXPECT_EQ(fileText().find("s3cr"), std::string::npos);
  ASSERT_EQ(presenter->alerts.size(), 1u);
  EXPECT_NE(presenter->alerts[0].find("could not be saved in the unreachable store (no bus)"), std::string::npos)
      << presenter->alerts[0];
  // The alert may name the store and the error, but must not show the password.
  EXPECT_EQ(presenter->alerts[0].find("s3cr"), std::string::npos);
  EXPECT_TRUE(host->hasPassword());  // still usable until the program ends
}

TEST_F(HostLoaderTest, ASaveThatCannotWriteIsReported) {
  // The parent directory does not exist, so the file cannot be written. The store in use works,
  // which leaves the failed write as the only cause of an alert.
  HostLoader nowhere(tq::FileManager::resourceDirectory() + "/missing-directory/MiraboxRemoteHosts");
  nowhere.setCredentialStore(store);
  EXPECT_FALSE(nowhere.saveHosts({fullHost()}));
  ASSERT_EQ(presenter->alerts.size(), 1u);
  EXPECT_NE(presenter->alerts[0].find("There was a problem saving your hosts: "), std::string::npos);
  EXPECT_NE(presenter->alerts[0].find("When you quit Mirabox, your host information will not be saved."),
            std::string::npos);
}
