// Helpers for the mail store tests: a fresh directory per test under the
// test home, whole-file reads and writes, mbox texts built from parts, a
// log capture, and the flush of queued notifications.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/FileManager.h"
#include "foundation/NotificationQueue.h"
#include "foundation/TQLogCenter.h"
#include "foundation/TQString.h"
#include "foundation/TQWorkQueue.h"
#include "support/TestHome.h"

namespace mirabox::test {

inline std::string freshDirectory(const std::string& name) {
  static int counter = 0;
  std::string dir = tq::appendPathComponent(
      tq::appendPathComponent(TestHome::current(), tq::stringWithFormat("case-%d", ++counter)), name);
  tq::FileManager::createDirectoryWithPath(dir);
  return dir;
}

inline void writeFile(const std::string& path, const std::string& contents, mode_t mode = 0600) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

inline std::string readFile(const std::string& path) {
  std::string contents;
  tq::FileManager::readFile(path, contents);
  return contents;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A message as it stands in an mbox file.
inline std::string mboxMessage(const std::string& from, const std::string& subject, const std::string& body,
                               const std::string& extraHeaders = "") {
  return "From " + from + " Mon Jan  1 00:00:00 2024\nFrom: " + from + "\nSubject: " + subject +
         "\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n" + extraHeaders + "\n" + body + "\n";
}

// Posts what the headers and bodies queued, and the work queue's tasks.
inline void flushNotifications() {
  for (int i = 0; i < 3; ++i) {
    tq::NotificationQueue::defaultQueue().flush();
    tq::TQWorkQueue::defaultQueue().performWork();
  }
}

// Collects the log records made while it lives.
class LogCapture {
 public:
  LogCapture() : _previous(tq::TQLogCenter::defaultCenter()) {
    auto center = std::make_shared<tq::TQLogCenter>();
    _destination = std::make_shared<Destination>();
    center->addDestination(_destination);
    tq::TQLogCenter::setDefaultCenter(center);
  }
  ~LogCapture() { tq::TQLogCenter::setDefaultCenter(_previous); }
  const std::vector<std::string>& messages() const { return _destination->messages; }
  bool contains(const std::string& text) const {
    for (const auto& m : messages())
      if (m.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Destination : tq::TQLogDestination {
    std::string className() const override { return "TestCapture"; }
    void handleLog(const tq::TQLog& record) override { messages.push_back(record.message()); }
    std::vector<std::string> messages;
  };
  std::shared_ptr<tq::TQLogCenter> _previous;
  std::shared_ptr<Destination> _destination;
};

}  // namespace mirabox::test
