// The alert service's dialogs: messages as a warning box, questions as a
// box with up to three buttons (the first the default). It runs on the main
// thread (the alert service hands a worker's question to the main thread
// and blocks only that worker until it is answered). The dialog's parent is
// the window in front, so the dialog is placed over it.
#pragma once

#include "foundation/ErrorHandler.h"

namespace mirabox::ui {

class QtAlertPresenter : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override;
  // 1 for option1, 0 for option2, -1 for option3 (also when the box is
  // closed with Escape and there is a third option; else the default).
  int runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                  const std::string& option2, const std::string& option3) override;
};

}  // namespace mirabox::ui
