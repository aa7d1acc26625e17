/*
 * Log records are sent through log centers to recording destinations, and the messages that arrive
 * are compared with those the criteria should let through. A center is set up by calls or read
 * from a property-list file, which names its destinations by class, so a recorder has to be
 * registered before the file is read. The last test puts a scripted presenter behind the error
 * handler and has worker threads ask it questions through the main run loop. The console sink, the
 * process arguments and the main handler's presenter are shared by the whole process, so a test
 * that sets one sets it again when done.
 */
#include <gtest/gtest.h>

#include <thread>

#include "foundation/Console.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/HeadlessRunLoop.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

using tq::PlistValue;
using tq::TQLog;
using tq::TQLogCenter;

namespace {
// The name given here is what a configuration file uses to find the recorder. Only the message
// text is kept, in order of arrival.
class Recorder : public tq::TQLogDestination {
 public:
  explicit Recorder(std::string name = "Recorder") : _name(std::move(name)) {}
  std::string className() const override { return _name; }
  void handleLog(const TQLog& record) override { messages.push_back(record.message()); }
  std::vector<std::string> messages;

 private:
  std::string _name;
};

PlistValue::Dictionary criticality(const char* c) { return {{tq::kLogCriticalityKey, PlistValue(c)}}; }
}  // namespace

TEST(TQLog, TheThreeMessageForms) {
  // Errors and critical messages start with "*** " and warnings do not. The source path is cut to
  // its last component, so "/src/store/Mailbox.cpp" appears as "Mailbox.cpp".
  EXPECT_EQ(TQLog::formMessage("Error", "/src/store/Mailbox.cpp", 12, "disk full"), "*** Error: Mailbox.cpp:12: disk full");
  EXPECT_EQ(TQLog::formMessage("Warning", "Mailbox.cpp", 3, "odd"), "Warning: Mailbox.cpp:3: odd");
  // The percent sign must come through unchanged, so the text can't be used as a format string.
  EXPECT_EQ(TQLog::formMessage("Critical", "a/b.cpp", 7, "100% gone"), "*** Critical: b.cpp:7: 100% gone");
  TQLog record("Error", "Header", "text");
  EXPECT_EQ(record.userInfo().at("TQLogCriticality"), "Error");
  EXPECT_EQ(record.userInfo().at("TQLogClassification"), "Header");
}

TEST(TQLogCenter, CriteriaSelectDisabledEntriesDropAndEveryMatchReceives) {
  TQLogCenter center;
  auto all = std::make_shared<Recorder>(), errors = std::make_shared<Recorder>();
  center.addDestination(all);
  // The same recorder is entered twice with different criteria. A record reaches it through each
  // entry that matches, so the second entry, which asks for a key the records lack, must add no
  // duplicates.
  center.addDestinationForKeys(errors, criticality("Error"));
  center.addDestinationForKeys(errors, {{"Missing", PlistValue("x")}});  // never matches
  center.distributeLog(TQLog("Error", "Header", "e1"));
  center.distributeLog(TQLog("Warning", "Header", "w1"));
  // A disabled entry is applied before any destination is considered, so even the recorder without
  // criteria misses "dropped".
  center.setLoggingEnabledForKeys(false, {{tq::kLogClassificationKey, PlistValue("TQFoundation")}});
  center.distributeLog(TQLog("Error", "TQFoundation", "dropped"));
  center.distributeLog(TQLog("Error", "Mailbox", "e2"));
  EXPECT_EQ(all->messages, (std::vector<std::string>{"e1", "w1", "e2"}));
  EXPECT_EQ(errors->messages, (std::vector<std::string>{"e1", "e2"}));

  center.setLoggingEnabledForKeys(false, {});  // an empty entry drops everything
  center.distributeLog(TQLog("Error", "Mailbox", "e3"));
  // Lifting the empty entry leaves the center's main switch as the only thing that can hold back
  // "e4".
  center.setLoggingEnabledForKeys(true, {});
  center.setLoggingEnabled(false);
  center.distributeLog(TQLog("Error", "Mailbox", "e4"));
  EXPECT_EQ(all->messages.size(), 3u);
}

TEST(TQLogCenter, RemovingADestinationKeepsTheOthersInOrderWithTheirCriteria) {
  TQLogCenter center;
  auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>();
  center.addDestination(a);
  center.addDestinationForKeys(b, criticality("Warning"));
  center.addDestinationForKeys(a, criticality("Error"));
  // Both entries of a go, the first and the third, and b between them has to keep its own
  // criterion. If destinations and criteria got out of step, b could receive "e" or miss "w".
  center.removeDestination(a);
  center.distributeLog(TQLog("Warning", "X", "w"));
  center.distributeLog(TQLog("Error", "X", "e"));
  EXPECT_TRUE(a->messages.empty());
  EXPECT_EQ(b->messages, (std::vector<std::string>{"w"}));
  EXPECT_NE(center.description().find("TQLogDestinations"), std::string::npos);
}

TEST(TQLogCenter, ReadsItsConfigurationAndReportsInconsistentOnes) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  auto recorder = std::make_shared<Recorder>("TestRecorder");
  tq::TQLogDestination::registerDestination(recorder);
  std::string path = home + "/Logging.directives";

  // Destinations and criteria are paired by position. TestRecorder gets the entry that asks for
  // errors, and the default destination gets the empty one, which matches everything; so the
  // recorder sees only "e" and the console sees both.
  tq::FileManager::writeFileAtomically(
      path, "{ TQLogDestinations = (TestRecorder, TQLogDestinationDefault); TQLogCriteria = ({TQLogCriticality = Error;}, {}); }", 0600);
  auto center = TQLogCenter::initWithContentsOfFile(path);
  ASSERT_TRUE(center);
  EXPECT_TRUE(center->isLoggingEnabled());
  std::vector<std::string> console;
  tq::Console::setSink([&](const std::string& line) { console.push_back(line); });
  center->distributeLog(TQLog("Warning", "X", "w"));
  center->distributeLog(TQLog("Error", "X", "e"));
  // The sink refers to a local vector, so it must be removed before the test ends.
  tq::Console::setSink(nullptr);
  EXPECT_EQ(recorder->messages, (std::vector<std::string>{"e"}));
  EXPECT_EQ(console, (std::vector<std::string>{"w", "e"}));

  struct Bad {
    const char* text;
    const char* reason;
  } bad[] = {
      {"{ TQLogDestinations = (TestRecorder); }",
       "Number of logging destinations does not match the number of criteria entries.  Each destination must have a "
       "logging criteria."},
      {"{ TQLogDestinations = (Nobody); TQLogCriteria = ({}); }", "Cannot find log destination class: Nobody"},
  };
  for (const auto& b : bad) {
    mirabox::test::TestHome::installFreshHome();
    tq::FileManager::writeFileAtomically(path, b.text, 0600);
    try {
      // Either bad configuration has to raise an exception. Returning normally is itself the
      // failure recorded on the next line.
      TQLogCenter::initWithContentsOfFile(path);
      ADD_FAILURE() << b.text;
    } catch (const tq::TQException& e) {
      EXPECT_EQ(e.name(), tq::kInternalInconsistencyException);
      EXPECT_EQ(e.reason(), b.reason);
    }
  }
  // A file that isn't there is no error: the result is an empty pointer and nothing is thrown.
  EXPECT_FALSE(TQLogCenter::initWithContentsOfFile(home + "/missing.directives"));
}

TEST(TQLogCenter, ArgumentDomainSwitchesLoggingOff) {
  std::string home = mirabox::test::TestHome::installFreshHome();
  // An argument named after the setting, with a dash in front, outranks the file, so NO here wins
  // over the YES written below.
  tq::ProcessInfo::setArguments({"-TQLogsEnabled", "NO"});
  tq::FileManager::writeFileAtomically(home + "/L.directives", "{ TQLogsEnabled = YES; }", 0600);
  auto center = TQLogCenter::initWithContentsOfFile(home + "/L.directives");
  // The arguments are cleared before the first assertion, so a failure can't carry them into later
  // tests.
  tq::ProcessInfo::setArguments({});
  ASSERT_TRUE(center);
  EXPECT_FALSE(center->isLoggingEnabled());
}

namespace {
class ScriptedPresenter : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override { alerts.push_back(title + "|" + text); }
  // The answer depends on the message alone: 1 for "first?", 0 for "second?" and -1 for anything
  // else. Each caller can thus be checked for having received its own answer.
  int runQuestion(const std::string&, const std::string& message, const std::string&, const std::string&,
                  const std::string&) override {
    return message == "first?" ? 1 : message == "second?" ? 0 : -1;
  }
  std::vector<std::string> alerts;
};
}  // namespace

TEST(ErrorHandler, AlertsAreShownLiterallyAndWorkersGetTheirOwnAnswers) {
  mirabox::test::TestHome::installFreshHome();
  auto presenter = std::make_shared<ScriptedPresenter>();
  auto& handler = tq::ErrorHandler::mainHandler();
  handler.setPresenter(presenter);

  // The conversions in this text would read arguments that don't exist if it were ever used as a
  // format.
  handler.logWarning("100% %s %n full");
  EXPECT_EQ(presenter->alerts, (std::vector<std::string>{"Mirabox|100% %s %n full"}));

  // With this default set to NO, logError writes to the console and shows no alert, so the count
  // of alerts stays at 1.
  tq::TQUserDefaults::standardUserDefaults().setObject(PlistValue("NO"), "WarnOnError");
  std::vector<std::string> console;
  tq::Console::setSink([&](const std::string& line) { console.push_back(line); });
  handler.logError("quiet");
  tq::Console::setSink(nullptr);
  EXPECT_EQ(console, (std::vector<std::string>{"ERROR: quiet"}));
  EXPECT_EQ(presenter->alerts.size(), 1u);

  // Questions from two workers: each blocks until the main thread answers it.
  int a = 99, b = 99;
  std::thread t1([&] { a = handler.requestResponseForError("", "", "first?", "Yes", "No", "Force"); });
  std::thread t2([&] { b = handler.requestResponseForError("", "", "third?", "Yes", "No", "Force"); });
  auto deadline = tq::RunLoop::Clock::now() + std::chrono::seconds(10);
  // The workers' questions are answered on this thread, inside the run loop. Joining them straight
  // away would leave each side waiting for the other, so the loop runs in slices of 10 ms until
  // both answers are in.
  while ((a == 99 || b == 99) && tq::RunLoop::Clock::now() < deadline)
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now() + std::chrono::milliseconds(10));
  t1.join();
  t2.join();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, -1);
  // Asked on the main thread, the question must be answered directly, as nobody else is running
  // the loop.
  EXPECT_EQ(handler.requestResponseForError("", "", "second?", "Yes", "No", "Force"), 0);
  handler.setPresenter(std::make_shared<tq::TerminalAlertPresenter>());
}
