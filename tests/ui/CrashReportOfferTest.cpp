// The desktop program's offer of a crash report at the next launch, on the
// offscreen platform: the report of a process that died is completed and
// offered once; "Keep" keeps it and sends nothing; "Show Report" shows its
// text and sends it to the SMTP sink only after "Send to ..."; with no
// "TQMailRecipient" nothing can be sent and the alert says how to set one.
#include <stdlib.h>

#include <QtTest>
#include <deque>
#include <filesystem>

#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/FileManager.h"
#include "foundation/TQCrashReporter.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "peers/SmtpPeer.h"
#include "store/BerkleyMailbox.h"
#include "ui/DesktopApplication.h"
#include "ui/UiTestRegistry.h"
#include "ui/UiTestSupport.h"

using namespace mirabox;
using namespace mirabox::ui;

namespace {

// Plays the user for the tests: alerts and questions are recorded as "title: text" instead of
// being shown, and questions are answered from a queue that the test fills before the launch. The
// tests then check the recorded vectors.
class AnsweringAlerts : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override { alerts.push_back(title + ": " + text); }
  int runQuestion(const std::string& title, const std::string& message, const std::string& option1, const std::string&,
                  const std::string&) override {
    questions.push_back(title + ": " + message);
    firstOptions.push_back(option1);
    // With the queue empty the answer is 0, the value the tests queue for "Keep", so an unplanned
    // question neither blocks the run nor picks the first option. It is still recorded, so a count
    // of the questions reveals it.
    if (answers.empty()) return 0;
    int a = answers.front();
    answers.pop_front();
    return a;
  }
  // One entry goes into questions and one into firstOptions per question, so the same index in
  // both speaks of the same question.
  std::vector<std::string> alerts, questions, firstOptions;
  // Taken from the front, one per question: {1, 1} picks the first option twice, and a third
  // question would get 0.
  std::deque<int> answers;
};

// What the crash handler of a process that is gone left behind.
constexpr const char* kAbandonedReport =
    "Program: Mirabox (mirabox), process 999999999\n"
    "Signal: 11 (Segmentation violation)\n"
    "Address: 0x000010\n"
    "Backtrace:\n"
    "mirabox(mirabox_crashing_function+0x1a)[0x55d0c0de0000]\n"
    "End of backtrace\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class CrashReportOfferTest : public QObject {
  Q_OBJECT
  std::string _home;
  // Shared with the main error handler, so the test can still read what was recorded after the
  // program object is gone.
  std::shared_ptr<AnsweringAlerts> _alerts;
  std::unique_ptr<MiraboxDefaultHandler> _handler;

  // Runs one complete life of the program. The wait turns the event loop for 50 ms so that work
  // queued by the launch can run before the shutdown. A second call within a test is a new launch
  // on the same home and state directory.
  void launchAndQuit() {
    auto app = std::make_unique<DesktopApplication>();
    app->launch(/*startTimers=*/false);
    QTest::qWait(50);
    app->shutdown();
  }
  std::vector<std::string> reportsKept() const { return tq::TQCrashReporter::reports(); }

 private slots:
  // QtTest runs this before each test function. The state directory is set before the reporter is
  // asked for its directory, and the report is written last but still before the launch that is to
  // offer it.
  void init() {
    _home = test::freshDesktopHome(nullptr);
    setenv("XDG_STATE_HOME", (_home + "/state").c_str(), 1);
    _alerts = std::make_shared<AnsweringAlerts>();
    tq::ErrorHandler::mainHandler().setPresenter(_alerts);
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    d.setObject(tq::PlistValue("localhost"), "MailHost");
    d.setObject(tq::PlistValue("Me <me@example.org>"), "MailFrom");
    d.setObject(tq::PlistValue("300"), "TimeoutRetries");
    // An empty callable as presenter: asking the wizard to present itself then does nothing.
    MiraboxWizard::defaultWizard().setPresenter([] {});
    _handler = std::make_unique<MiraboxDefaultHandler>();
    std::string dir = tq::TQCrashReporter::directory();
    std::filesystem::create_directories(dir);
    // The number in the file name is the process number in the report text. It lies far above the
    // highest process number Linux gives out (4194304), so no running process can have it.
    QVERIFY(tq::FileManager::writeFileAtomically(dir + "/.pending-999999999", kAbandonedReport, 0600));
  }
  void cleanup() {
    // QtTest runs this even after a failed test function. The wizard's presenter and the viewer
    // factory belong to the whole process, so they are cleared here rather than left to the next
    // test class.
    _handler.reset();
    MiraboxWizard::defaultWizard().setPresenter(nullptr);
    BerkleyMailbox::setViewerFactory(nullptr);
    unsetenv("XDG_STATE_HOME");
  }

  void keepingAReportSendsNothingAndItIsOfferedOnlyOnce() {
    test::SmtpPeer::Options options;
    options.user.clear();
    std::string why;
    auto peer = test::SmtpPeer::start(options, &why);
    // QFAIL returns from the function, so the skip below is reached only where a missing sink is
    // tolerated.
    if (!peer && test::missingPeerFails()) QFAIL(("The SMTP sink cannot run here (CI=true): " + why).c_str());
    if (!peer) QSKIP(("The SMTP sink cannot run here: " + why).c_str());
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    // The port and the certificate come from the started sink, so these defaults can be set only
    // after its start, and they have to be in place before the launch.
    d.setObject(tq::PlistValue(std::to_string(peer->plainPort())), "SMTPPort");
    d.setObject(tq::PlistValue(peer->certificateFile()), "SMTPCAFile");
    d.setObject(tq::PlistValue("crashes@example.org"), "TQMailRecipient");
    _alerts->answers = {0};  // "Keep"
    launchAndQuit();
    // A failed QCOMPARE leaves the function, so the count also guards the access to element 0
    // below.
    QCOMPARE(_alerts->questions.size(), size_t(1));
    const std::string& q = _alerts->questions[0];
    QVERIFY2(tq::hasPrefix(q, "Crash Report: Mirabox ended unexpectedly (Mirabox "), q.c_str());
    QVERIFY2(contains(q, "Application received signal 11 (Segmentation violation)"), q.c_str());
    QCOMPARE(_alerts->firstOptions[0], std::string("Show Report"));
    QCOMPARE(reportsKept().size(), size_t(1));
    // The answer queue is empty by now. A second offer would be answered with 0 and recorded,
    // which would raise the count to 2.
    launchAndQuit();
    QCOMPARE(_alerts->questions.size(), size_t(1));  // not offered again
    // Mail sent by mistake would need time to arrive. Without this wait the check for an empty
    // sink could pass too early.
    QTest::qWait(200);
    QVERIFY(peer->received().empty());
    QCOMPARE(reportsKept().size(), size_t(1));
  }

  void aShownReportIsSentOnlyAfterSendIsChosen() {
    test::SmtpPeer::Options options;
    options.user.clear();
    std::string why;
    auto peer = test::SmtpPeer::start(options, &why);
    if (!peer && test::missingPeerFails()) QFAIL(("The SMTP sink cannot run here (CI=true): " + why).c_str());
    if (!peer) QSKIP(("The SMTP sink cannot run here: " + why).c_str());
    auto& d = tq::TQUserDefaults::standardUserDefaults();
    d.setObject(tq::PlistValue(std::to_string(peer->plainPort())), "SMTPPort");
    d.setObject(tq::PlistValue(peer->certificateFile()), "SMTPCAFile");
    d.setObject(tq::PlistValue("crashes@example.org"), "TQMailRecipient");
    _alerts->answers = {1, 1};  // "Show Report", then "Send to crashes@example.org"
    // The program is kept alive here instead of using launchAndQuit(), because the mail may still
    // be under way when launch() returns.
    auto app = std::make_unique<DesktopApplication>();
    app->launch(/*startTimers=*/false);
    // No event loop runs between launch() and this line, so both questions must have been asked
    // within the launch.
    QCOMPARE(_alerts->questions.size(), size_t(2));
    QVERIFY2(contains(_alerts->questions[1], "mirabox_crashing_function"), _alerts->questions[1].c_str());
    // The abandoned report has no such line, so finding it shows that the report was completed
    // before it was shown.
    QVERIFY2(contains(_alerts->questions[1], "Architecture: "), _alerts->questions[1].c_str());
    QCOMPARE(_alerts->firstOptions[1], std::string("Send to crashes@example.org"));
    QTRY_COMPARE_WITH_TIMEOUT(peer->received().size(), size_t(1), 30000);
    auto got = peer->received();
    QCOMPARE(got[0].rcptTos, std::vector<std::string>{"crashes@example.org"});
    QVERIFY(contains(got[0].message, "mirabox_crashing_function"));
    QVERIFY(contains(got[0].message, "Subject: Mirabox "));
    app->shutdown();
    // Looked at after the shutdown, so that an alert raised while quitting counts as well.
    QVERIFY(_alerts->alerts.empty());
  }

  void withoutARecipientTheShownReportSaysHowToSetOne() {
    // One answer is enough: without a recipient the text comes as an alert and not as a second
    // question, hence one question and one alert below. This depends on the fresh home having no
    // recipient set.
    _alerts->answers = {1};  // "Show Report"
    launchAndQuit();
    QCOMPARE(_alerts->questions.size(), size_t(1));
    QCOMPARE(_alerts->alerts.size(), size_t(1));
    QVERIFY2(contains(_alerts->alerts[0], "mirabox_crashing_function"), _alerts->alerts[0].c_str());
    QVERIFY2(contains(_alerts->alerts[0], "defaults write TQMailRecipient"), _alerts->alerts[0].c_str());
    QCOMPARE(reportsKept().size(), size_t(1));
  }
};

// A static object, so its constructor adds the test class to the registry before main() runs.
static mirabox::test::UiTestRegistry::Add<CrashReportOfferTest> registered;
#include "CrashReportOfferTest.moc"
