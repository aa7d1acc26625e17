// Shared by the desktop tests: a fresh home with a mailbox directory whose
// mailboxes are written as mbox files, the spool pointed into the home, and
// an alert presenter that records alerts and answers questions as told.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorHandler.h"

namespace mirabox::test {

class RecordingAlerts : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override { alerts.push_back(title + ": " + text); }
  int runQuestion(const std::string& title, const std::string& message, const std::string&, const std::string&,
                  const std::string&) override {
    questions.push_back(title + ": " + message);
    return answer;
  }
  std::vector<std::string> alerts, questions;
  int answer = 1;
};

// Installs a fresh home (mailbox directory "Mailboxes", spool "spool") and a
// recording presenter; answers the home.
std::string freshDesktopHome(std::shared_ptr<RecordingAlerts>* alerts);
// Writes NAME.mbox/mbox under the home's mailbox directory, one message per
// subject, the first `read` of them read.
void writeMailbox(const std::string& home, const std::string& name, const std::vector<std::string>& subjects,
                  size_t read = 0, const std::string& extraBody = "");

}  // namespace mirabox::test
