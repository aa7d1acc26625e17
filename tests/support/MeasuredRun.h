// Runs a program (no shell) as runProgram does, and measures it: the wall
// time until it ended and its peak resident set (wait4's ru_maxrss), for
// tests whose time and memory bounds are part of what they check. It can
// also send the program a signal after a delay, to check how it stops.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace mirabox::test {

struct MeasuredRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  std::chrono::milliseconds elapsed{0};
  // After the signal was sent: how long the program still ran.
  std::chrono::milliseconds afterSignal{0};
  long peakKilobytes = 0;
};

inline MeasuredRun runMeasured(const std::string& path, const std::vector<std::string>& args,
                               const std::vector<std::string>& extraEnv = {}, int signalNumber = 0,
                               std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0),
                               std::chrono::seconds limit = std::chrono::seconds(120)) {
  using Clock = std::chrono::steady_clock;
  MeasuredRun result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  for (const auto& e : extraEnv) envStrings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }
  std::optional<Clock::time_point> signalAt;
  if (signalNumber) signalAt = start + signalAfter;
  Clock::time_point signalled{};
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto now = Clock::now();
    if (signalAt && now >= *signalAt) {
      kill(pid, signalNumber);
      signalled = now;
      signalAt.reset();
    }
    if (now - start > limit) {
      kill(pid, SIGKILL);  // a bound for the test itself
      break;
    }
    int wait = signalAt ? static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*signalAt - now).count()) : 200;
    struct pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    int n = poll(fds, 2, wait < 0 ? 0 : wait);
    if (n <= 0) continue;
    char chunk[4096];
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (i == 0 ? result.out : result.err).append(chunk, static_cast<size_t>(got));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto end = Clock::now();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  if (signalled != Clock::time_point{})
    result.afterSignal = std::chrono::duration_cast<std::chrono::milliseconds>(end - signalled);
  result.peakKilobytes = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace mirabox::test
