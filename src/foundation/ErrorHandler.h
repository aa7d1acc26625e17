// The alert service: shows messages to the user and asks questions with up
// to three answers, from any thread. Alerts are posted as
// "TQPresentErrorMessage" for delivery on the main thread and never wait; a
// question from a worker blocks that worker until the main thread has the
// answer. How an alert looks is the AlertPresenter's business: the desktop
// program shows panels, the command-line driver writes to the terminal.
#pragma once

#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "foundation/Notification.h"

namespace tq {

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual void showAlert(const std::string& title, const std::string& text) = 0;
  // Answers 1 for option1 (the default), 0 for option2, -1 for option3.
  virtual int runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                          const std::string& option2, const std::string& option3) = 0;
};

// Writes alerts to standard error; questions are asked at the terminal when
// standard input is one, otherwise the default answer (1) is taken.
class TerminalAlertPresenter : public AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override;
  int runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                  const std::string& option2, const std::string& option3) override;
};

inline constexpr const char* kPresentErrorMessageNotification = "TQPresentErrorMessage";
inline constexpr const char* kErrorMessageKey = "TQErrorMessage";

class ErrorHandler {
 public:
  // While one lives, what logCritical and logError report from its thread is collected here instead of shown: a caller
  // that reports the failure itself (the fetcher names each failing source once) takes the texts from it. Collectors
  // nest; questions are still asked.
  class Collector {
   public:
    Collector();
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    const std::vector<std::string>& texts() const { return _texts; }

   private:
    friend class ErrorHandler;
    Collector* _previous;
    std::vector<std::string> _texts;
  };

  static ErrorHandler& mainHandler();

  void setPresenter(std::shared_ptr<AlertPresenter> presenter);
  std::shared_ptr<AlertPresenter> presenter() const;

  // Texts are shown literally: a "%" in them has no special meaning.
  void logCritical(const std::string& text);
  void logError(const std::string& text);
  void logWarning(const std::string& text);
  int requestResponseForError(const std::string& error, const std::string& title, const std::string& message,
                              const std::string& option1, const std::string& option2, const std::string& option3);
  void displayErrorMessage(const Notification& n);

 private:
  ErrorHandler();
  void postAlert(const std::string& text);

  std::mutex _lock;                     // one pending question at a time
  std::binary_semaphore _faultLock{1};  // released by the main thread
  mutable std::mutex _presenterMutex;
  std::shared_ptr<AlertPresenter> _presenter;
  int _response = 0;
};

}  // namespace tq
