// The preference panels and the setup wizard without windows: the panels
// compiled in and listed by name, what each stores through the defaults,
// the incoming panel's interval applied at once (a "TimeScale" of 0 read as
// 1), the header-detail panel's list written to the user's directives and
// followed by the message pane's header; the wizard on an empty home gives
// a working account with delete-after-receipt off, and it adds to an
// existing host list instead of replacing it.
#include <gtest/gtest.h>

#include <fstream>

#include "app/GeneralPreferences.h"
#include "app/HeaderDetailPreferences.h"
#include "app/IncomingPreferences.h"
#include "app/MailWiring.h"
#include "app/MessagePaneHeader.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "app/PreferencesController.h"
#include "app/QuotingPreferences.h"
#include "app/SetupWizard.h"
#include "filters/HeaderDetail.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQUserDefaults.h"
#include "message/Message.h"
#include "net/CredentialStore.h"
#include "net/MemoryCredentialStore.h"
#include "peers/DovecotPeer.h"
#include "retrieval/MailFetcher.h"
#include "support/ConnectionSettings.h"
#include "support/TestHome.h"

using namespace mirabox;

namespace {

struct Silent : tq::AlertPresenter {
  void showAlert(const std::string&, const std::string& text) override { alerts.push_back(text); }
  int runQuestion(const std::string&, const std::string&, const std::string&, const std::string&,
                  const std::string&) override {
    return 1;
  }
  std::vector<std::string> alerts;
};

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::TestHome::installFreshHome();
    tq::FileManager::resetResourceDirectory();
    HeaderDetail::resetDirectives();
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
    _presenter = std::make_shared<Silent>();
    tq::ErrorHandler::mainHandler().setPresenter(_presenter);
    _store = std::make_shared<tq::MemoryCredentialStore>();
    tq::CredentialStore::setDefaultStore(_store);
  }
  void TearDown() override {
    MailFetcher::defaultFetcher().cancelRepeatingFetch();
    HeaderDetail::resetDirectives();
    tq::CredentialStore::setDefaultStore(nullptr);
    tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
  }
  std::string stored(const char* key) {
    return tq::TQUserDefaults::standardUserDefaults().stringForKey(key).value_or("(none)");
  }
  std::unique_ptr<MiraboxDefaultHandler> _handler;
  std::shared_ptr<Silent> _presenter;
  std::shared_ptr<tq::MemoryCredentialStore> _store;
};

}  // namespace

TEST_F(PreferencesTest, ThePanelsAreCompiledInAndListedByName) {
  PreferencesController controller;
  EXPECT_EQ(controller.titles(),
            (std::vector<std::string>{"General", "Quoting", "Outgoing Mail", "Incoming Mail", "Header Detail"}));
  // A name the directives list that is no compiled-in class is left out.
  EXPECT_FALSE(PreferencesController::isPanelClassRegistered("SomeBundle"));
  EXPECT_EQ(controller.indexOfClass("HeaderDetailPreferences"), 4u);
  // Each panel shows the values in effect.
  PreferencePanel& general = controller.panelAtIndex(0);
  EXPECT_EQ(general.value("FixedWidthFont"), "Courier 12.0");
  EXPECT_EQ(general.value("DisplayDeletedMessages"), "NO");
  PreferencePanel& outgoing = controller.panelAtIndex(2);
  EXPECT_EQ(outgoing.value("MailFrom"), MiraboxDefaultHandler::currentUserEmailAddress());
  EXPECT_EQ(outgoing.value("OutboundMailType"), "MIME");
}

TEST_F(PreferencesTest, SwitchingPanelsSavesTheEditsAndRevertShowsTheStoredValues) {
  PreferencesController controller;
  controller.switchToIndex(1);  // Quoting
  PreferencePanel& quoting = controller.currentPanel();
  EXPECT_EQ(quoting.value("QuoteHeader"), "You wrote:");  // its final line feed is implied
  quoting.setValue("QuotePrefix", "| ");
  quoting.setValue("QuoteHeader", "On that day, you wrote:");
  quoting.setBoolValue("QuoteCursorPositionAtEnd", true);
  controller.switchToIndex(0);  // saved on the way
  EXPECT_EQ(stored("QuotePrefix"), "| ");
  EXPECT_EQ(stored("QuoteHeader"), "On that day, you wrote:\n");
  EXPECT_EQ(stored("QuoteCursorPositionAtEnd"), "YES");
  // The header's line feed: appended unless it ends with one, or with backslash and n.
  struct Case {
    const char* typed;
    const char* stored;
  } cases[] = {{"Hi:", "Hi:\n"}, {"Hi:\n", "Hi:\n"}, {"Hi:\\n", "Hi:\\n"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(QuotingPreferences::storedQuoteHeader(c.typed), c.stored) << c.typed;

  PreferencePanel& general = controller.currentPanel();
  general.setValue("FixedWidthFont", "DejaVu Sans Mono 11.0");
  general.revert();
  EXPECT_EQ(general.value("FixedWidthFont"), "Courier 12.0");
  EXPECT_FALSE(general.isEdited());
  general.setBoolValue("DisplayDeletedMessages", true);
  EXPECT_TRUE(controller.save());
  EXPECT_TRUE(tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages"));
}

TEST_F(PreferencesTest, TheIncomingPanelAppliesTheIntervalAtOnce) {
  IncomingPreferences panel;
  panel.displayPreferences();
  EXPECT_EQ(panel.value(IncomingPreferences::kAutomaticRetrievalKey), "NO");
  EXPECT_FALSE(panel.isEnabled("TimedMailRetrieval"));  // the minutes follow the switch
  EXPECT_EQ(panel.value("SendReadReceipt"), "Ask");     // unset means Ask, never Always
  struct Case {
    bool on;
    const char* minutes;
    const char* scale;
    const char* stored;
    double interval;
  } cases[] = {
      {true, "", "1", "5", 300},                                   // on with no minutes: 5
      {true, "0", "1", "5", 300},                                  // not positive: 5
      {true, "10", "1", "10", 600}, {true, "10", "0", "10", 600},  // a scale of 0 is read as 1
      {true, "10", "4", "10", 150}, {false, "10", "1", "0", 0},    // off
  };
  for (const auto& c : cases) {
    tq::TQUserDefaults::standardUserDefaults().setObject(tq::PlistValue(c.scale), "TimeScale");
    panel.setBoolValue(IncomingPreferences::kAutomaticRetrievalKey, c.on);
    panel.setValue("TimedMailRetrieval", c.minutes);
    std::string error;
    ASSERT_TRUE(panel.save(&error)) << error;
    EXPECT_EQ(stored("TimedMailRetrieval"), c.stored) << c.minutes << " scale " << c.scale;
    EXPECT_EQ(MailWiring::fetchInterval(), c.interval) << c.minutes << " scale " << c.scale;
  }
  panel.setValue("AdditionalBerkleyMailSources", " /var/mail/a ,, /tmp/b");
  std::string error;
  ASSERT_TRUE(panel.save(&error));
  auto paths = tq::TQUserDefaults::standardUserDefaults().objectForKey("AdditionalBerkleyMailSources");
  ASSERT_TRUE(paths && paths->isArray());
  ASSERT_EQ(paths->array().size(), 2u);
  EXPECT_EQ(paths->array()[0].string(), "/var/mail/a");
  EXPECT_EQ(paths->array()[1].string(), "/tmp/b");
  panel.displayPreferences();
  EXPECT_EQ(panel.value("AdditionalBerkleyMailSources"), "/var/mail/a, /tmp/b");
}

TEST_F(PreferencesTest, HeaderDetailChoicesAreWhatThePaneShows) {
  auto message = Message::messageWithString(
      "Received: from relay.localhost\n\tby mx.localhost\n"
      "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n"
      "Date: Mon, 28 Dec 2026 10:00:00 +0000\n"
      "Reply-To: desk@localhost\n"
      "To: reader@localhost\n"
      "From: Writer <writer@localhost>\n"
      "\nBody\n");
  auto shown = [&] {
    std::vector<std::string> out;
    for (const auto& f : MessagePaneHeader::fieldsOfHeader(*message->header())) out.push_back(f.name + ": " + f.value);
    return out;
  };
  // The built-in list: From, To, Cc, Date, Subject, those present, decoded.
  EXPECT_EQ(shown(), (std::vector<std::string>{"From: Writer <writer@localhost>", "To: reader@localhost",
                                               "Date: Mon, 28 Dec 2026 10:00:00 +0000",
                                               "Subject: Gr\xc3\xbc\xc3\x9f"
                                               "e"}));
  HeaderDetailPreferences panel;
  panel.displayPreferences();
  EXPECT_EQ(panel.value(HeaderDetailPreferences::kShownHeadersKey), "From:\nTo:\nCc:\nDate:\nSubject:");
  EXPECT_EQ(panel.value("HeaderDetailBold"), "YES");
  // Subject first, Reply-To added, Date and Cc taken out; a repeat and a bad name are dropped.
  panel.setValue(HeaderDetailPreferences::kShownHeadersKey, "subject\nFrom:\nreply-to\n\nFROM\nbad name\nTo");
  panel.setBoolValue("HeaderDetailBold", false);
  panel.setBoolValue("HeaderDetailUnderlined", true);
  panel.setValue("HeaderFont", "DejaVu Sans Mono 10.0");
  EXPECT_FALSE(MessagePaneHeader::color());  // the palette's own until colorized
  EXPECT_FALSE(panel.isEnabled("HeaderDetailTitleColor"));
  panel.setBoolValue("HeaderDetailColorized", true);
  EXPECT_TRUE(panel.isEnabled("HeaderDetailTitleColor"));
  panel.setValue("HeaderDetailTitleColor", "0.500000 0.000000 1.000000 1.000000");
  std::string error;
  ASSERT_TRUE(panel.save(&error)) << error;
  ASSERT_TRUE(MessagePaneHeader::color());
  EXPECT_EQ(*MessagePaneHeader::color(), (tq::TQColor{0.5, 0, 1, 1}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"Subject: Gr\xc3\xbc\xc3\x9f"
                                               "e",
                                               "From: Writer <writer@localhost>", "Reply-To: desk@localhost",
                                               "To: reader@localhost"}));
  EXPECT_FALSE(MessagePaneHeader::boldNames());
  EXPECT_TRUE(MessagePaneHeader::underlinedNames());
  EXPECT_EQ(MessagePaneHeader::font().familyName(), "DejaVu Sans Mono");
  EXPECT_EQ(MessagePaneHeader::font().pointSize(), 10.0);
  // Written to the user's own directives, which a new reader takes too.
  std::ifstream in(HeaderDetailPreferences::directivesPath());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Reply-To:"), std::string::npos) << text;
  HeaderDetail::resetDirectives();
  EXPECT_EQ(HeaderDetail::directives().shown.size(), 4u);
  panel.displayPreferences();
  EXPECT_EQ(panel.value(HeaderDetailPreferences::kShownHeadersKey), "Subject:\nFrom:\nReply-To:\nTo:");
}

// The setup wizard ------------------------------------------------------------

TEST_F(PreferencesTest, TheWizardChecksEachPageAndCancellingEndsWithoutAVersion) {
  HostLoader loader;
  SetupWizard wizard(loader);
  auto& v = wizard.values();
  v.address = "not an address@";
  v.mailServer = "smtp.localhost";
  std::string error, warning;
  EXPECT_FALSE(wizard.advance(&error, &warning));
  EXPECT_EQ(error.rfind("Unable to proceed: ", 0), 0u) << error;
  EXPECT_EQ(wizard.page(), SetupWizard::kOutgoingPage);
  v.address = "ann@localhost";
  v.mailServer = "";
  EXPECT_FALSE(wizard.canAdvance());
  v.mailServer = "smtp.localhost";
  ASSERT_TRUE(wizard.advance(&error, &warning)) << error;
  EXPECT_FALSE(wizard.values().account.deleteAfterReceipt);  // off unless the user turns it on
  ASSERT_TRUE(wizard.advance(&error, &warning));             // nothing typed: a warning, no account
  EXPECT_EQ(warning, SetupWizard::kIncompleteWarning);
  EXPECT_TRUE(wizard.canFinish());
  std::string note;
  ASSERT_TRUE(wizard.finish(&error, &note)) << error;
  EXPECT_FALSE(tq::FileManager::fileExists(loader.path()));  // the host list is left alone
  EXPECT_EQ(stored("MailFrom"), "ann@localhost");

  // The launch: a cancelled wizard stamps no version, so it runs again.
  test::TestHome::installFreshHome();
  tq::TQDefaultsHandler::mainHandler().reset();
  MiraboxWizard::defaultWizard().setPresenter([] { MiraboxWizard::defaultWizard().setCancelled(true); });
  { MiraboxDefaultHandler cancelled; }
  EXPECT_FALSE(tq::TQUserDefaults::standardUserDefaults().stringForKey("Version"));
  MiraboxWizard::defaultWizard().setPresenter([] {});
  { MiraboxDefaultHandler finished; }
  EXPECT_TRUE(tq::TQUserDefaults::standardUserDefaults().stringForKey("Version"));
}

TEST_F(PreferencesTest, TheWizardOnAnEmptyHomeGivesAWorkingAccountAndKeepsAnExistingList) {
  test::ConnectionSettings timeouts;
  MIRABOX_DOVECOT_OR_SKIP(peer);
  test::ConnectionSettings again;
  HostLoader loader;  // this home's host list
  auto run = [&](const std::string& user, const std::string& password, std::string* note) {
    SetupWizard wizard(loader);
    auto& v = wizard.values();
    v.fullName = "Alice Liddell";
    v.address = user + "@localhost";
    v.mailServer = "localhost";
    std::string error, warning;
    EXPECT_TRUE(wizard.advance(&error, &warning)) << error;
    v.account.host = "localhost";
    v.account.username = user;
    v.account.password = password;
    v.account.protocol = "IMAP4";
    v.account.port = peer->imapPort();
    v.account.caFile = peer->certificateFile();
    auto tested = wizard.testAccount();
    EXPECT_TRUE(tested.succeeded) << tested.text;
    EXPECT_TRUE(tested.encrypted);  // STARTTLS, as the wizard asks by default
    EXPECT_TRUE(wizard.advance(&error, &warning)) << error;
    EXPECT_EQ(warning, "");
    EXPECT_TRUE(wizard.finish(&error, note)) << error;
  };
  std::string note;
  run("alice", "wonderland", &note);
  EXPECT_EQ(stored("MailFrom"), "Alice Liddell <alice@localhost>");
  EXPECT_EQ(stored("MailHost"), "localhost");
  auto hosts = HostLoader().loadHosts();
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->size(), 1u);
  const HostObject& added = *(*hosts)[0];
  EXPECT_EQ(added.accountName(), "alice@localhost");
  EXPECT_FALSE(added.deleteAfterReceipt());
  EXPECT_TRUE(added.enabled());
  std::string why;
  EXPECT_EQ(_store->passwordForHost("localhost", "alice", &why), "wonderland");
  EXPECT_TRUE(ConnectionTest::testHost(added).succeeded);  // the account works as saved

  // A second run adds, never replaces; the same account again is left as it is.
  run("bob", "builder", &note);
  hosts = HostLoader().loadHosts();
  ASSERT_EQ(hosts->size(), 2u);
  EXPECT_EQ((*hosts)[0]->accountName(), "alice@localhost");
  EXPECT_EQ((*hosts)[1]->accountName(), "bob@localhost");
  run("alice", "wonderland", &note);
  EXPECT_NE(note.find("is in the host list already"), std::string::npos) << note;
  EXPECT_EQ(HostLoader().loadHosts()->size(), 2u);
}
