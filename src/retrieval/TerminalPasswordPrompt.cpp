#include "retrieval/TerminalPasswordPrompt.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tq {

namespace {
std::mutex& prompterMutex() {
  static std::mutex m;
  return m;
}
TerminalPasswordPrompt::Prompter& installedPrompter() {
  static TerminalPasswordPrompt::Prompter p;
  return p;
}
}  // namespace

void TerminalPasswordPrompt::setPrompter(Prompter prompter) {
  std::lock_guard<std::mutex> g(prompterMutex());
  installedPrompter() = std::move(prompter);
}

std::optional<std::string> TerminalPasswordPrompt::ask(const std::string& prompt, std::string* error) {
  Prompter p;
  {
    std::lock_guard<std::mutex> g(prompterMutex());
    p = installedPrompter();
  }
  if (p) return p(prompt, error);
  return readFromTerminal(prompt, error);
}

std::optional<std::string> TerminalPasswordPrompt::readFromTerminal(const std::string& prompt, std::string* error) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = "There is no terminal to ask for the password.";
    return std::nullopt;
  }
  ssize_t shown = write(fd, prompt.data(), prompt.size());
  (void)shown;  // a prompt that could not be shown still reads the answer
  struct termios saved {};
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = false;
  char c;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line += c;
  }
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!ok && line.empty()) {
    *error = "No password was typed.";
    return std::nullopt;
  }
  return line;
}

}  // namespace tq
