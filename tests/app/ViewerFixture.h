// Shared by the message list and mailbox browser tests: a fresh home with a
// mailbox directory, mailboxes written as mbox files, and an alert presenter
// that records every alert and answers questions as told.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MiraboxDefaultHandler.h"
#include "foundation/ErrorHandler.h"
#include "store/BerkleyMailbox.h"

namespace mirabox::test {

class RecordingPresenter : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override { alerts.push_back(title + ": " + text); }
  int runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                  const std::string& option2, const std::string&) override {
    questions.push_back(title + ": " + message + " [" + option1 + "|" + option2 + "]");
    return answer;
  }
  std::vector<std::string> alerts, questions;
  int answer = 1;
};

class ViewerFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes NAME.mbox/mbox under the mailbox directory with one message per
  // subject (sender "Sender N", body padded to the given size when not 0).
  std::shared_ptr<BerkleyMailbox> makeMailbox(const std::string& name, const std::vector<std::string>& subjects,
                                              size_t bodySize = 0);
  std::string _home, _mailboxes;
  std::shared_ptr<RecordingPresenter> _presenter;
  std::unique_ptr<MiraboxDefaultHandler> _handler;
};

}  // namespace mirabox::test
