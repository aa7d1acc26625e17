/*
 * Writes each message as a stamped line to standard error, or hands the bare text to a sink when
 * one is set. One mutex covers both the sink and the writing, so lines from several threads do not
 * mix.
 */
#include "foundation/Console.h"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"

namespace tq {

namespace {
std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const std::string&)>& consoleSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void Console::log(std::string_view message) {
  std::lock_guard<std::mutex> guard(consoleMutex());
  if (consoleSink()) {
    // The sink runs with the mutex held, so it must not call log or setSink itself.
    consoleSink()(std::string(message));
    return;
  }
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = stringWithFormat("%s %s[%d] ", stamp, ProcessInfo::processName().c_str(), static_cast<int>(getpid()));
  line.append(message);
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line; the loop sends the rest and gives up on an error.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void Console::setSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(consoleMutex());
  consoleSink() = std::move(sink);
}

}  // namespace tq
