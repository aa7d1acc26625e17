// What the translator tests share: hosts made in memory (with the password
// held, so no keyring or prompt is asked), an alert presenter that records
// what the user would see and answers questions from a script, a capture
// of the console log, a step of the scripted servers' dialogues, and small
// file helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "foundation/ErrorHandler.h"
#include "foundation/FileManager.h"
#include "foundation/ProcessInfo.h"
#include "peers/ScriptedServer.h"
#include "retrieval/HostObject.h"

namespace mirabox::test {

inline std::shared_ptr<HostObject> makeHost(const std::string& name, int port, const std::string& user,
                                            const std::string& password,
                                            HostObject::Security security = HostObject::Security::None,
                                            const std::string& protocol = "POP3") {
  auto host = std::make_shared<HostObject>();
  host->setHost(name);
  host->setUsername(user);
  host->setPassword(password);
  host->setProtocol(protocol);
  host->setSecurity(security);
  host->setConfiguredPort(port);
  host->setPort(port);
  return host;
}

// A scripted server's turn: it reads one command and sends the reply.
inline void answer(std::vector<ScriptedServer::Step>& script, const std::string& reply) {
  script.push_back(ScriptedServer::Step::expectLine());
  script.push_back(ScriptedServer::Step::send(reply));
}

class RecordingPresenter : public tq::AlertPresenter {
 public:
  void showAlert(const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> g(_lock);
    alerts.push_back(text);
  }
  int runQuestion(const std::string& title, const std::string& message, const std::string& option1,
                  const std::string& option2, const std::string& option3) override {
    std::lock_guard<std::mutex> g(_lock);
    questions.push_back(message);
    if (answers.empty()) return option2.empty() ? 1 : 0;  // "OK", else "No"
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool alerted(const std::string& part) const {
    std::lock_guard<std::mutex> g(_lock);
    for (const auto& a : alerts)
      if (a.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> alerts;
  std::vector<std::string> questions;
  std::deque<int> answers;

 private:
  mutable std::mutex _lock;
};

// Installs a recording presenter and captures the console for the life of
// the object.
class AlertCapture {
 public:
  AlertCapture() : presenter(std::make_shared<RecordingPresenter>()) {
    _previous = tq::ErrorHandler::mainHandler().presenter();
    tq::ErrorHandler::mainHandler().setPresenter(presenter);
    tq::Console::setSink([this](const std::string& line) {
      std::lock_guard<std::mutex> g(_lock);
      _console.push_back(line);
    });
  }
  ~AlertCapture() {
    tq::Console::setSink(nullptr);
    tq::ErrorHandler::mainHandler().setPresenter(_previous);
  }
  std::vector<std::string> console() const {
    std::lock_guard<std::mutex> g(_lock);
    return _console;
  }
  bool logged(const std::string& part) const {
    for (const auto& line : console())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Shown to the user or written to the console ("WarnOnError" decides
  // where logError goes).
  bool reported(const std::string& part) const { return presenter->alerted(part) || logged(part); }
  std::string everything() const {
    std::string all;
    for (const auto& a : presenter->alerts) all += "alert: " + a + "\n";
    for (const auto& q : presenter->questions) all += "question: " + q + "\n";
    for (const auto& c : console()) all += "console: " + c + "\n";
    return all;
  }
  std::shared_ptr<RecordingPresenter> presenter;

 private:
  std::shared_ptr<tq::AlertPresenter> _previous;
  mutable std::mutex _lock;
  std::vector<std::string> _console;
};

inline std::string fileContents(const std::string& path) {
  std::string text;
  tq::FileManager::readFile(path, text);
  return text;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The files of the private temporary directory whose names contain part.
inline std::vector<std::string> temporaryFiles(const std::string& part) {
  std::vector<std::string> found;
  std::string dir = tq::ProcessInfo::temporaryDirectory();
  for (const auto& name : tq::FileManager::directoryContents(dir).value_or(std::vector<std::string>{}))
    if (name.find(part) != std::string::npos) found.push_back(dir + "/" + name);
  return found;
}

}  // namespace mirabox::test
