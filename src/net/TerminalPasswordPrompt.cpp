/*
 * Gets a password from an installed prompter or, without one, from the terminal. The prompter sits
 * in a function-local static that setPrompter() and ask() reach under one mutex. The terminal path
 * turns echo off, collects bytes until a line feed, end of input or a stop request, and restores
 * the settings before it judges the result.
 */
#include "net/TerminalPasswordPrompt.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "foundation/FileDescriptor.h"
#include "foundation/TQStopRequest.h"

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
    // Copied out so that the prompter runs without the lock: a long prompt blocks no other thread,
    // and the prompter may itself call setPrompter().
    std::lock_guard<std::mutex> g(prompterMutex());
    p = installedPrompter();
  }
  if (p) return p(prompt, error);
  return readFromTerminal(prompt, error);
}

std::optional<std::string> TerminalPasswordPrompt::readFromTerminal(const std::string& prompt, std::string* error) {
  FileDescriptor terminal(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  int fd = terminal.get();
  if (!terminal) {
    *error = "There is no terminal to ask for the password.";
    return std::nullopt;
  }
  ssize_t shown = write(fd, prompt.data(), prompt.size());
  (void)shown;  // a prompt that could not be shown still reads the answer
  struct termios saved {};
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    // ECHONL still shows the line feed of the Enter key, so later output starts on a new line.
    // TCSAFLUSH drops input typed before echo went off.
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool ok = false;
  char c;
  bool stopped = false;
  for (;;) {
    // A stop request (Ctrl-C at the prompt) ends the wait for the answer.
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {TQStopRequest::descriptor(), POLLIN, 0}};
    int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (TQStopRequest::isRaised()) {
      stopped = true;
      break;
    }
    // One byte at a time, so nothing behind the line feed is consumed.
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line += c;
  }
  // Must come before the reset below, which gives up the descriptor.
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  terminal.reset();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (stopped) {
    std::fill(line.begin(), line.end(), '\0');
    *error = "Stopped before a password was typed.";
    return std::nullopt;
  }
  // Enter alone returns an empty password; end of input is a failure only when nothing was typed
  // before it.
  if (!ok && line.empty()) {
    *error = "No password was typed.";
    return std::nullopt;
  }
  return line;
}

}  // namespace tq
