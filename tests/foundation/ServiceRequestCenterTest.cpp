/*
 * Checks which of several responders answers a named service as they are registered, registered
 * again and removed, all on one local center, so each step depends on those before it.
 */
#include <gtest/gtest.h>

#include "foundation/TQServiceRequestCenter.h"

using tq::TQServiceRequestCenter;

TEST(TQServiceRequestCenter, TheLastRegisteredResponderAnswers) {
  TQServiceRequestCenter center;
  // The addresses of these variables identify the responders; their values are never used.
  int first = 0, second = 0;
  // The result encodes who answered and with how many arguments: responder 2 with one argument
  // gives 2 * 10 + 1 = 21.
  auto answer = [](int id) {
    return [id](const TQServiceRequestCenter::Arguments& args) -> std::optional<std::any> {
      return id * 10 + static_cast<int>(args.size());
    };
  };
  center.registerResponder(&first, answer(1), "TQIncludeSelectedMessageService", {"TQComposerTextView"});
  center.registerResponder(&second, answer(2), "TQIncludeSelectedMessageService",
                           {"TQComposerTextView", "TQRepositoryViewer"});
  EXPECT_EQ(center.requiredArgumentsForService("TQIncludeSelectedMessageService"),
            (std::vector<std::string>{"TQComposerTextView", "TQRepositoryViewer"}));
  // The argument passed is not among the required names, yet the request is still answered.
  auto r = center.requestSynchronousService("TQIncludeSelectedMessageService", {{"TQComposer", 1}});
  ASSERT_TRUE(r);
  EXPECT_EQ(std::any_cast<int>(*r), 21);

  // Registering again makes a responder the answering one; removal takes both calls.
  center.registerResponder(&first, answer(1), "TQIncludeSelectedMessageService");
  EXPECT_EQ(std::any_cast<int>(*center.requestSynchronousService("TQIncludeSelectedMessageService")), 10);
  center.removeResponder(&first);
  EXPECT_EQ(std::any_cast<int>(*center.requestSynchronousService("TQIncludeSelectedMessageService")), 20);
  center.removeResponder(&second, "TQIncludeSelectedMessageService");
  // With no responder left, a known service gives no value, just like an unknown one.
  EXPECT_FALSE(center.requestSynchronousService("TQIncludeSelectedMessageService"));
  EXPECT_FALSE(center.requestSynchronousService("Unknown"));
}
