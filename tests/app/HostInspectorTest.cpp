// The host inspector's behaviour: what each edit leaves in the host list
// file (exactly, and never a password), copies that a running fetch does
// not see change, passwords of any length in the credential store, and the
// connection test against the private Dovecot: a 40-character password,
// STARTTLS and implicit TLS, a refused login, and a certificate that is
// not trusted, shown with its subject, issuer and fingerprint, pinned, and
// then fetched from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/ConnectionTest.h"
#include "app/HostInspector.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/RunLoop.h"
#include "net/CredentialStore.h"
#include "net/MemoryCredentialStore.h"
#include "net/TQTLSSession.h"
#include "peers/DovecotPeer.h"
#include "retrieval/MailFetcher.h"
#include "retrieval/RemoteHostMessageRepository.h"
#include "store/BerkleyMessageRepository.h"
#include "support/ConnectionSettings.h"
#include "support/MainThreadWork.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

// Ten digits, 26 letters and 4 signs make the 40. The tests search files for its first 12 and 20
// characters and log in with its first 32, so a shorter value would weaken those checks.
const std::string kLongPassword = "0123456789abcdefghijklmnopqrstuvwxyz-+=!";  // 40 characters

// Returns the bytes unchanged, with no line-end translation, so two results can be compared for
// equality. A file that cannot be opened gives an empty string, which a search for absent text
// also accepts.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives a test its own home, credential store and alert recorder. The store and the presenter are
// installed process-wide, so code under test reaches them without being handed them, and TearDown
// has to take them out again.
class HostInspectorTest : public ::testing::Test {
 protected:
  // The fresh home comes first: the loader is made after it, so the list path it reports belongs
  // to this test's home and not to that of the test before.
  void SetUp() override {
    test::TestHome::installFreshHome();
    tq::FileManager::resetResourceDirectory();
    _store = std::make_shared<tq::MemoryCredentialStore>();
    tq::CredentialStore::setDefaultStore(_store);
    _loader = std::make_unique<HostLoader>();
    _presenter = std::make_shared<Silent>();
    tq::ErrorHandler::mainHandler().setPresenter(_presenter);
  }
  void TearDown() override {
    tq::CredentialStore::setDefaultStore(nullptr);
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
  }
  // Fills in only the three fields a login needs. The rest keep the defaults of HostSettings,
  // which the tests rely on: a host added this way reads back as POP3 with no configured port.
  HostSettings account(const std::string& host, const std::string& user, const std::string& password) {
    HostSettings s;
    s.host = host;
    s.username = user;
    s.password = password;
    return s;
  }
  // The list as a new reader of the file sees it.
  HostList reread() { return HostLoader(_loader->path()).loadHosts().value_or(HostList{}); }

  // Keeps the text of an alert and drops its title, so a test can check that nothing was shown. A
  // question is answered with 1 and leaves no trace in the list.
  struct Silent : tq::AlertPresenter {
    void showAlert(const std::string&, const std::string& text) override { alerts.push_back(text); }
    int runQuestion(const std::string&, const std::string&, const std::string&, const std::string&,
                    const std::string&) override {
      return 1;
    }
    std::vector<std::string> alerts;
  };
  // The same object is installed as the default store, so a test can look up directly what the
  // inspector saved or removed.
  std::shared_ptr<tq::MemoryCredentialStore> _store;
  std::unique_ptr<HostLoader> _loader;
  std::shared_ptr<Silent> _presenter;
};

}  // namespace

// Follows two accounts through add, disable, change and delete. Results are read back through a
// new loader on the same path, so an edit that stayed in the inspector's memory without being
// saved would fail here.
TEST_F(HostInspectorTest, EditsLandInTheFileExactlyAndNoPasswordDoes) {
  HostInspector inspector(*_loader);
  std::string error, warning;
  ASSERT_TRUE(inspector.reload(&error)) << error;  // no file yet: an empty list
  // The capitals and the trailing space are deliberate input: the saved host, and the key its
  // password is stored under, must both be imap.example.org.
  HostSettings imap = account("IMAP.Example.org ", "ann", kLongPassword);
  imap.protocol = "imap4";
  imap.security = HostObject::Security::TLS;
  imap.port = 993;
  // This file holds no certificate, yet the add succeeds, while a path that does not exist is
  // refused in RefusedValuesChangeNothing. A bad certificate file therefore is not caught when the
  // host is saved.
  imap.caFile = "/etc/hostname";
  // Two digits, a colon and 62 more digits: without the colon that is 64 hex digits, the length of
  // a SHA-256 value. It is stored in lower case with the colon gone, as "ab" and 62 times c.
  imap.fingerprint = "AB:" + std::string(62, 'c');
  imap.deleteAfterReceipt = true;
  ASSERT_TRUE(inspector.addHost(imap, &error, &warning)) << error;
  EXPECT_EQ(warning, "");
  // An empty password is allowed. The host is added and the call succeeds, with the lack reported
  // through the warning and not through the error.
  HostSettings pop = account("pop.example.org", "joe", "");
  pop.usesAPOP = true;
  pop.security = HostObject::Security::None;
  ASSERT_TRUE(inspector.addHost(pop, &error, &warning)) << error;
  EXPECT_EQ(warning, "You have not entered a password for this host and username.");

  // The file holds exactly the two hosts, in order, with every field.
  HostList hosts = reread();
  ASSERT_EQ(hosts.size(), 2u);
  const HostObject& a = *hosts[0];
  EXPECT_EQ(a.host(), "imap.example.org");
  EXPECT_EQ(a.username(), "ann");
  EXPECT_EQ(a.protocol(), "IMAP4");
  EXPECT_EQ(a.security(), HostObject::Security::TLS);
  EXPECT_EQ(a.configuredPort(), 993);
  EXPECT_EQ(a.caFile(), "/etc/hostname");
  EXPECT_EQ(a.certificateFingerprint(), "ab" + std::string(62, 'c'));
  EXPECT_TRUE(a.deleteAfterReceipt());
  EXPECT_TRUE(a.enabled());
  EXPECT_FALSE(a.usesAPOP());
  // A host read from the file carries no password of its own; it has to be looked up in the
  // credential store by host and username.
  EXPECT_FALSE(a.hasPassword());
  const HostObject& b = *hosts[1];
  EXPECT_EQ(b.accountName(), "joe@pop.example.org");
  EXPECT_EQ(b.protocol(), "POP3");
  EXPECT_TRUE(b.usesAPOP());
  EXPECT_EQ(b.security(), HostObject::Security::None);
  EXPECT_EQ(b.configuredPort(), std::nullopt);
  EXPECT_FALSE(b.deleteAfterReceipt());
  // The whole password went to the credential store, and nothing of it into the file.
  std::string why;
  EXPECT_EQ(_store->passwordForHost("imap.example.org", "ann", &why), kLongPassword);
  std::string file = fileText(_loader->path());
  // Searching for the first 12 characters, not all 40, also catches a password that was written
  // cut short.
  EXPECT_EQ(file.find(kLongPassword.substr(0, 12)), std::string::npos);
  // This does not pass by accident on a missing file: grep prints a count of 0 only for a file it
  // could read. The -F makes it take the pattern literally.
  auto grep = test::runProgram("/bin/grep", {"-c", "-F", kLongPassword.substr(0, 20), _loader->path()});
  EXPECT_EQ(grep.out, "0\n");

  // Disable, change, delete: each saved at once.
  ASSERT_TRUE(inspector.setEnabled(1, false, &error)) << error;
  EXPECT_FALSE(reread()[1]->enabled());
  // Starting from the current settings keeps the fields not touched below. The password comes back
  // empty, and changeHost takes empty as "keep the stored one", so a rename need not ask for it
  // again.
  HostSettings changed = inspector.settingsOfHost(0);
  EXPECT_EQ(changed.password, "");  // passwords are never read back into the panel
  changed.username = "anna";        // renamed: the stored password follows
  changed.security = HostObject::Security::StartTLS;
  // Zero means no port of its own: the 993 set earlier is dropped and the host reads back with no
  // configured port.
  changed.port = 0;
  ASSERT_TRUE(inspector.changeHost(0, changed, &error, &warning)) << error;
  hosts = reread();
  EXPECT_EQ(hosts[0]->accountName(), "anna@imap.example.org");
  EXPECT_EQ(hosts[0]->security(), HostObject::Security::StartTLS);
  EXPECT_EQ(hosts[0]->configuredPort(), std::nullopt);
  EXPECT_EQ(_store->passwordForHost("imap.example.org", "anna", &why), kLongPassword);
  // The rename moves the password; a copy left under the old username would stay in the store with
  // no host to delete it with.
  EXPECT_FALSE(_store->passwordForHost("imap.example.org", "ann", &why));
  ASSERT_TRUE(inspector.deleteHost(0, &error)) << error;
  hosts = reread();
  // Deleting index 0 shifts the rest down, so the POP host that was at index 1 is now at 0.
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0]->accountName(), "joe@pop.example.org");
  EXPECT_FALSE(_store->passwordForHost("imap.example.org", "anna", &why));  // gone with its host
  EXPECT_EQ(fileText(_loader->path()).find(kLongPassword.substr(0, 12)), std::string::npos);
}

TEST_F(HostInspectorTest, RefusedValuesChangeNothing) {
  HostInspector inspector(*_loader);
  std::string error;
  ASSERT_TRUE(inspector.reload(&error));
  ASSERT_TRUE(inspector.addHost(account("pop.example.org", "joe", "pw"), &error)) << error;
  const std::string before = fileText(_loader->path());
  // The error is only a fragment to be found in the message, so the wording around it may change
  // without breaking the case.
  struct Case {
    const char* what;
    std::function<void(HostSettings&)> edit;
    const char* error;
  } cases[] = {
      {"no host", [](HostSettings& s) { s.host = "  "; }, "You must enter a host."},
      {"no user", [](HostSettings& s) { s.username = ""; }, "You must enter a username."},
      {"protocol", [](HostSettings& s) { s.protocol = "SMTP"; }, "The protocol must be"},
      {"port", [](HostSettings& s) { s.port = 70000; }, "The port must be"},
      {"CA file", [](HostSettings& s) { s.caFile = "/nonexistent/ca.pem"; }, "There is no CA file at"},
      {"fingerprint", [](HostSettings& s) { s.fingerprint = "12:34"; }, "SHA-256 fingerprint"},
      {"duplicate", [](HostSettings& s) { s.host = "POP.example.org"; }, "already in the host list"},
  };
  for (const auto& c : cases) {
    // Every case starts from settings that would be accepted and spoils one field, so a refusal
    // can be put down to that field. The duplicate case changes only the host, to a name that
    // differs from the saved one in capitals alone.
    HostSettings s = account("other.example.org", "joe", "pw");
    c.edit(s);
    // Without this, the message of the case before could satisfy the check for a case that set
    // none.
    error.clear();
    EXPECT_FALSE(inspector.addHost(s, &error)) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
  // The list holds one host, so indexes 5 and 7 are past its end; both calls must return false and
  // leave the file as it was.
  EXPECT_FALSE(inspector.changeHost(5, account("x.example.org", "joe", ""), &error));
  EXPECT_FALSE(inspector.deleteHost(7, &error));
  EXPECT_EQ(fileText(_loader->path()), before);

  // A list that cannot be read is never replaced from here.
  { std::ofstream(_loader->path(), std::ios::trunc) << "not an archive"; }
  // A second inspector is needed because the first already holds a list it read successfully.
  // After its failed reload this one must refuse to add, since saving would overwrite a file whose
  // contents it never understood.
  HostInspector second(*_loader);
  EXPECT_FALSE(second.reload(&error));
  EXPECT_FALSE(second.addHost(account("new.example.org", "kim", "pw"), &error));
  EXPECT_EQ(fileText(_loader->path()), "not an archive");
}

// An edit puts a new HostObject in the list and never alters the old one, so a fetch holding a
// shared pointer goes on with the values it started with.
TEST_F(HostInspectorTest, AFetchKeepsTheHostsItStartedWith) {
  HostInspector inspector(*_loader);
  std::string error;
  ASSERT_TRUE(inspector.reload(&error));
  ASSERT_TRUE(inspector.addHost(account("pop.example.org", "joe", "pw"), &error));
  int changes = 0;
  // Installed after the add, so only the change and the disable are counted, which makes 2.
  inspector.setListChangedHandler([&] { ++changes; });
  std::shared_ptr<HostObject> running = inspector.hosts()[0];  // what a fetch holds
  HostSettings s = inspector.settingsOfHost(0);
  s.host = "other.example.org";
  s.port = 1995;
  ASSERT_TRUE(inspector.changeHost(0, s, &error)) << error;
  ASSERT_TRUE(inspector.setEnabled(0, false, &error));
  EXPECT_EQ(running->host(), "pop.example.org");  // untouched
  EXPECT_EQ(running->configuredPort(), std::nullopt);
  EXPECT_TRUE(running->enabled());
  // Compares the pointers, not the contents: the list must hold a different object.
  EXPECT_NE(inspector.hosts()[0], running);
  EXPECT_EQ(changes, 2);
}

// Against the private Dovecot ------------------------------------------------

namespace {
// The initializer runs on the first call only, so one server serves the whole process and a failed
// start is not tried again. Only that first call can fill in whyNot. The static keeps ownership;
// callers must not delete the result.
test::DovecotPeer* longPasswordPeer(std::string* whyNot) {
  static std::unique_ptr<test::DovecotPeer> peer = [whyNot] {
    test::DovecotPeer::Options options;
    options.users = {{"longpw", kLongPassword}, {"alice", "wonderland"}};
    return test::DovecotPeer::start(options, whyNot);
  }();
  return peer.get();
}
}  // namespace

TEST_F(HostInspectorTest, TestConnectionLogsInWithAFortyCharacterPassword) {
  test::ConnectionSettings timeouts;
  std::string whyNot;
  test::DovecotPeer* peer = longPasswordPeer(&whyNot);
  if (!peer) GTEST_SKIP() << "Dovecot cannot run here: " << whyNot;
  test::ConnectionSettings again;
  HostInspector inspector(*_loader);
  std::string error;
  ASSERT_TRUE(inspector.reload(&error));
  // Each protocol is tried both ways: STARTTLS begins in plain text on the ordinary port, while
  // TLS encrypts from the first byte and needs the port set aside for it.
  struct Case {
    const char* protocol;
    HostObject::Security security;
    int port;
  } cases[] = {{"POP3", HostObject::Security::StartTLS, peer->pop3Port()},
               {"POP3", HostObject::Security::TLS, peer->pop3sPort()},
               {"IMAP4", HostObject::Security::StartTLS, peer->imapPort()},
               {"IMAP4", HostObject::Security::TLS, peer->imapsPort()}};
  for (const auto& c : cases) {
    HostSettings s = account("localhost", "longpw", kLongPassword);
    s.protocol = c.protocol;
    s.security = c.security;
    s.port = c.port;
    // Names the server's own certificate as the authority, which makes it trusted. Without it the
    // connection would end as a rejected certificate before any login.
    s.caFile = peer->certificateFile();
    // Typed in the panel, before anything is saved.
    auto typed = HostInspector::testSettings(s);
    EXPECT_TRUE(typed.succeeded) << c.protocol << " " << c.port << ": " << typed.text;
    EXPECT_TRUE(typed.encrypted) << c.protocol << " " << c.port;
    EXPECT_NE(typed.text.find("Logged in to localhost as longpw"), std::string::npos) << typed.text;
  }
  // Saved: the password comes back whole from the credential store.
  HostSettings s = account("localhost", "longpw", kLongPassword);
  s.port = peer->pop3Port();
  s.caFile = peer->certificateFile();
  ASSERT_TRUE(inspector.addHost(s, &error)) << error;
  // The host comes from the file and so has no password; the login can succeed only if testHost
  // gets all 40 characters from the store.
  auto saved = ConnectionTest::testHost(*reread()[0]);
  EXPECT_TRUE(saved.succeeded) << saved.text;
  // Cut to 32 characters, it is refused.
  s.password = kLongPassword.substr(0, 32);
  auto cut = HostInspector::testSettings(s);
  EXPECT_FALSE(cut.succeeded);
  // Tells the two failures apart: the certificate was accepted, and the login is what was refused.
  EXPECT_FALSE(cut.certificateRejected);
  EXPECT_NE(cut.text.find("localhost"), std::string::npos) << cut.text;
  // The message after the check is evaluated only when it fails, so alerts[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(_presenter->alerts.empty()) << _presenter->alerts[0];  // the test reports, nothing pops up
}

TEST_F(HostInspectorTest, AnUntrustedCertificateIsShownAndPinningItLetsTheNextFetchThrough) {
  mirabox::test::MainThreadWork mainThreadWork;  // the workers' notifications are performed at the end
  test::ConnectionSettings timeouts;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  test::ConnectionSettings again;
  std::string why;
  // Empties the mailbox first, so that the message delivered next is the only one and the final
  // count can be exactly 1.
  ASSERT_TRUE(peer->expunge("alice", &why)) << why;
  ASSERT_TRUE(peer->deliver("alice", "From: s@example.org\nSubject: pinned\n\nhello\n", &why)) << why;
  HostInspector inspector(*_loader);
  std::string error;
  ASSERT_TRUE(inspector.reload(&error));
  HostSettings s = account("localhost", "alice", "wonderland");
  // No CA file is given, so the server's certificate cannot be verified and the test must report
  // it.
  s.security = HostObject::Security::TLS;
  s.port = peer->pop3sPort();
  ASSERT_TRUE(inspector.addHost(s, &error)) << error;

  auto refused = ConnectionTest::testHost(*inspector.hosts()[0]);
  EXPECT_FALSE(refused.succeeded);
  ASSERT_TRUE(refused.certificateRejected) << refused.text;
  EXPECT_EQ(refused.fingerprint, tq::TQTLSSession::normalizedFingerprint(peer->certificateFingerprint()));
  EXPECT_NE(refused.subject.find("CN="), std::string::npos) << refused.subject;
  EXPECT_FALSE(refused.issuer.empty());
  EXPECT_NE(refused.text.find(refused.fingerprint), std::string::npos) << refused.text;

  // Runs one whole fetch into the home's Active mailbox and returns the number of failed sources
  // and the number of messages there afterwards.
  auto fetch = [&](const std::shared_ptr<HostObject>& host) {
    auto active = BerkleyMessageRepository::repositoryWithPath(test::TestHome::current() + "/Active.mbox");
    MailFetcher fetcher;
    fetcher.setMailDestination(active);
    fetcher.addMailSource(std::make_shared<RemoteHostMessageRepository>(host));
    EXPECT_TRUE(fetcher.fetch());
    // The loop keeps the main run loop turning in steps of 20 milliseconds while the fetch is
    // under way, so work handed to the main thread can be done. The wait after it lets the fetcher
    // come to rest before its results are read.
    while (fetcher.isFetching())
      tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(20));
    fetcher.waitUntilIdle();
    return std::make_pair(fetcher.lastFailures().size(), active->numberOfMessages());
  };
  EXPECT_EQ(fetch(reread()[0]), std::make_pair(size_t(1), size_t(0)));  // refused before the pin

  ASSERT_TRUE(inspector.pinCertificate(0, refused.fingerprint, &error)) << error;
  EXPECT_EQ(reread()[0]->certificateFingerprint(), refused.fingerprint);
  // There is still no CA file, so the pinned fingerprint alone is what makes the certificate
  // acceptable.
  EXPECT_TRUE(ConnectionTest::testHost(*inspector.hosts()[0]).succeeded);
  EXPECT_EQ(fetch(reread()[0]), std::make_pair(size_t(0), size_t(1)));  // the next fetch gets the mail
}
