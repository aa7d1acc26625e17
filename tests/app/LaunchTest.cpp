/*
 * Drives launch, quit and the fatal-error hook by direct calls and checks the traces they leave:
 * stored defaults, notifications in order, and hook calls. The wizard's presenter, the
 * notification center and the hook outlive a test and hold lambdas that refer to its locals, so a
 * test removes what it installed before it returns. Order matters too: a controller chains the
 * hook it finds at launch, so the earlier hook must be set first.
 */
#include <gtest/gtest.h>

#include "app/Controller.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQSignalHandler.h"
#include "foundation/TQUserDefaults.h"
#include "support/TestHome.h"

using namespace mirabox;

TEST(Launch, FirstLaunchShowsTheWizardAndStampsTheVersionSecondDoesNot) {
  test::TestHome::installFreshHome();
  int shown = 0;
  MiraboxWizard::defaultWizard().setPresenter([&] { ++shown; });
  {
    MiraboxDefaultHandler first;
    EXPECT_TRUE(first.wizardWasShown());
  }
  EXPECT_EQ(*tq::TQUserDefaults::standardUserDefaults().stringForKey("Version"), kApplicationVersion);
  EXPECT_EQ(*tq::TQUserDefaults::standardUserDefaults().stringForKey("SpoolUsername"), tq::ProcessInfo::loginName());
  EXPECT_EQ(*tq::TQUserDefaults::standardUserDefaults().stringForKey("MailDirectory"), "/var/mail");

  // A new process in the same home reads the stored version back.
  tq::TQUserDefaults::resetStandardUserDefaults();
  // The handler is reset along with the defaults; otherwise the second launch could see values
  // kept in memory instead of the stored version.
  tq::TQDefaultsHandler::mainHandler().reset();
  {
    MiraboxDefaultHandler second;
    EXPECT_FALSE(second.wizardWasShown());
  }
  EXPECT_EQ(shown, 1);
  MiraboxWizard::defaultWizard().setPresenter(nullptr);
}

namespace {
class RefusingWindows : public WindowActions {
 public:
  bool composeWindowsAllCleanAndCanTerminate(bool) override { return false; }
};
}  // namespace

TEST(Quit, RunsTheShutdownStepsInOrderOrIsRefused) {
  test::TestHome::installFreshHome();
  std::vector<std::string> steps;
  // The address of steps serves as the observer's identity, so one removeObserver call at the end
  // drops both registrations.
  auto& center = tq::NotificationCenter::defaultCenter();
  center.addObserver(&steps, kProcessWillTerminateNotification, nullptr, [&](const tq::Notification&) { steps.push_back("fetcher stops"); });
  center.addObserver(&steps, kCloseMailboxesNotification, nullptr, [&](const tq::Notification&) { steps.push_back("mailboxes close"); });

  Controller refused(std::make_shared<RefusingWindows>());
  EXPECT_FALSE(refused.applicationShouldTerminate());
  EXPECT_TRUE(steps.empty());

  Controller controller;
  controller.applicationWillFinishLaunching();
  controller.applicationDidFinishLaunching();
  EXPECT_TRUE(controller.applicationShouldTerminate());
  EXPECT_EQ(steps, (std::vector<std::string>{"fetcher stops", "mailboxes close"}));
  center.removeObserver(&steps);
}

TEST(Quit, TheChainedFatalHookRunsOnceAndCallsThePreviousHookOnce) {
  test::TestHome::installFreshHome();
  int previousCalls = 0;
  tq::TQSignalHandler::setFatalErrorHook([&](const std::string&, void*) { ++previousCalls; });
  Controller controller;
  controller.applicationWillFinishLaunching();
  // The once-only state belongs to the class, not to a controller, so an earlier crash call in
  // this process would otherwise keep the hook from running here.
  Controller::resetFatalHookState();
  auto hook = tq::TQSignalHandler::fatalErrorHook();
  hook("crashed", nullptr);
  hook("crashed again", nullptr);
  EXPECT_EQ(previousCalls, 1);
  tq::TQSignalHandler::setFatalErrorHook(nullptr);
}
