/*
 * Routes error texts to a collector, an alert or the console, and puts questions to the user.
 * logError and logCritical give the text to the calling thread's current Collector if there is
 * one. Alerts otherwise travel as notifications to the main thread, where displayErrorMessage
 * shows them through the presenter. A question goes straight to the presenter on the main thread;
 * from another thread it is queued and the caller waits for the answer.
 */
#include "foundation/ErrorHandler.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "foundation/Bundle.h"
#include "foundation/Console.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQMainThreadNotifications.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "foundation/TQWorkQueue.h"
#include "foundation/Thread.h"

namespace tq {

void TerminalAlertPresenter::showAlert(const std::string& title, const std::string& text) {
  std::string line = title + ": " + text + "\n";
  fputs(line.c_str(), stderr);
}

int TerminalAlertPresenter::runQuestion(const std::string& title, const std::string& message,
                                        const std::string& option1, const std::string& option2,
                                        const std::string& option3) {
  std::string prompt = title + ": " + message + "\n";
  // Empty options are left out, and the numbers shown are positions in this list, not answer
  // codes. With the second option empty, typing 2 picks the third and returns -1.
  std::vector<std::pair<std::string, int>> options;
  if (!option1.empty()) options.emplace_back(option1, 1);
  if (!option2.empty()) options.emplace_back(option2, 0);
  if (!option3.empty()) options.emplace_back(option3, -1);
  for (size_t i = 0; i < options.size(); ++i)
    prompt += stringWithFormat("  %zu) %s%s\n", i + 1, options[i].first.c_str(), i == 0 ? " (default)" : "");
  fputs(prompt.c_str(), stderr);
  // Without a terminal nobody can answer, so the prompt is printed and the default returned
  // without reading.
  if (!isatty(STDIN_FILENO)) return 1;
  fputs("> ", stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return 1;
  // Text that is no number gives 0, which falls through to the default like a number out of range.
  long n = std::strtol(answer.c_str(), nullptr, 10);
  if (n >= 1 && static_cast<size_t>(n) <= options.size()) return options[static_cast<size_t>(n) - 1].second;
  return 1;
}

namespace {
thread_local ErrorHandler::Collector* currentCollector = nullptr;
}  // namespace

// Collectors nest through _previous, the innermost taking the texts. They must be destroyed in
// reverse order on the thread that made them, or currentCollector would be left pointing at the
// wrong one.
ErrorHandler::Collector::Collector() : _previous(currentCollector) { currentCollector = this; }

ErrorHandler::Collector::~Collector() { currentCollector = _previous; }

ErrorHandler& ErrorHandler::mainHandler() {
  static ErrorHandler* handler = new ErrorHandler();  // lives until the process ends
  return *handler;
}

ErrorHandler::ErrorHandler() : _presenter(std::make_shared<TerminalAlertPresenter>()) {
  NotificationCenter::defaultCenter().addObserver(this, kPresentErrorMessageNotification, this,
                                                  [this](const Notification& n) { displayErrorMessage(n); });
}

void ErrorHandler::setPresenter(std::shared_ptr<AlertPresenter> presenter) {
  std::lock_guard<std::mutex> g(_presenterMutex);
  _presenter = std::move(presenter);
}

std::shared_ptr<AlertPresenter> ErrorHandler::presenter() const {
  std::lock_guard<std::mutex> g(_presenterMutex);
  // The copy keeps the presenter alive while it is used outside the lock, even if setPresenter
  // replaces it during a question.
  return _presenter;
}

void ErrorHandler::postAlert(const std::string& text) {
  Notification n{kPresentErrorMessageNotification, this, {{kErrorMessageKey, text}}};
  TQMainThreadNotifications::postNotificationToMainThread(n, true);
}

void ErrorHandler::logCritical(const std::string& text) {
  if (currentCollector) {
    currentCollector->_texts.push_back(text);
    return;
  }
  postAlert(stringWithFormat("%s: %s", localized("ERROR").c_str(), text.c_str()));
}

void ErrorHandler::logError(const std::string& text) {
  if (currentCollector) {
    currentCollector->_texts.push_back(text);
    return;
  }
  if (TQUserDefaults::standardUserDefaults().boolForKey("WarnOnError")) {
    // No collector is active at this point, so logCritical goes on to post the alert.
    logCritical(text);
    return;
  }
  Console::log(stringWithFormat("%s: %s", localized("ERROR").c_str(), text.c_str()));
}

void ErrorHandler::logWarning(const std::string& text) { postAlert(text); }

int ErrorHandler::requestResponseForError(const std::string& error, const std::string& title,
                                          const std::string& message, const std::string& option1,
                                          const std::string& option2, const std::string& option3) {
  std::string name = ProcessInfo::processName();
  // The main thread must not take the path below: it would wait for a block that it has to run
  // itself.
  if (Thread::isMainThread()) return presenter()->runQuestion(name, message, option1, option2, option3);
  // One question at a time, because _response and _faultLock serve a single waiting caller.
  std::lock_guard<std::mutex> one(_lock);
  // Taken here so that the second acquire blocks until the queued block releases it. The release
  // after _response is read leaves it free for the next question.
  _faultLock.acquire();
  _response = 1;  // the default answer, should the panel itself fail
  TQWorkQueue::defaultQueue().performSelectorTarget("_requestResponse", "ErrorHandler", [this, name, message, option1,
                                                                                         option2, option3] {
    // Released by a destructor, so an exception unwinding out of runQuestion still wakes the
    // waiting thread, which then reads the default 1.
    struct Release {
      std::binary_semaphore& lock;
      ~Release() { lock.release(); }
    } release{_faultLock};
    _response = presenter()->runQuestion(name, message, option1, option2, option3);
  });
  _faultLock.acquire();  // until the main thread has the answer
  int answer = _response;
  _faultLock.release();
  return answer;
}

void ErrorHandler::displayErrorMessage(const Notification& n) {
  const std::string* text = n.value<std::string>(kErrorMessageKey);
  presenter()->showAlert(ProcessInfo::processName(), text ? *text : std::string());
}

}  // namespace tq
