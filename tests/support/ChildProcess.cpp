// ChildProcess: posix_spawn with the descriptors set up by file actions
// (every descriptor of ours is close-on-exec, so a child keeps only its
// three), then one poll loop that reads the child's pipes, sends the signal
// when it is due, enforces the time limit and reaps the child with wait4.
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

extern char** environ;

namespace mirabox::test {

namespace {

using Clock = std::chrono::steady_clock;

// "NAME=" of an entry (the whole entry when it has no "=").
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

// Whether the process has a handler for the signal: its SigCgt mask.
bool handles(pid_t pid, int signalNumber) {
  std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return false;
  char line[256];
  unsigned long long caught = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "SigCgt:", 7) == 0) caught = strtoull(line + 7, nullptr, 16);
  fclose(f);
  return signalNumber > 0 && signalNumber <= 64 && (caught >> (signalNumber - 1)) & 1;
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// The pipes and the terminal the child writes to, read as they have data.
struct Stream {
  int fd = -1;
  std::string* into = nullptr;
};

}  // namespace

ChildProcess::ChildProcess(std::string path, std::vector<std::string> args)
    : _path(std::move(path)), _args(std::move(args)) {}

ChildProcess& ChildProcess::environment(std::vector<std::string> entries) {
  _environment = std::move(entries);
  return *this;
}

ChildProcess& ChildProcess::stdinFrom(std::string path) {
  _stdinPath = std::move(path);
  return *this;
}

ChildProcess& ChildProcess::stdoutTo(std::string path) {
  _stdoutPath = std::move(path);
  _onTerminal = false;
  return *this;
}

ChildProcess& ChildProcess::stdoutOnTerminal() {
  _onTerminal = true;
  _stdoutPath.clear();
  return *this;
}

ChildProcess& ChildProcess::signalAfter(int signalNumber, std::chrono::milliseconds delay) {
  _signalNumber = signalNumber;
  _signalDelay = delay;
  return *this;
}

ChildProcess& ChildProcess::signalOnceHandledAfter(int signalNumber, std::chrono::milliseconds delay) {
  signalAfter(signalNumber, delay);
  _onceHandled = true;
  return *this;
}

ChildProcess& ChildProcess::timeLimit(std::chrono::milliseconds limit) {
  _limit = limit;
  return *this;
}

ChildProcess& ChildProcess::measurePeakMemory() {
  _measure = true;
  return *this;
}

std::vector<std::string> ChildProcess::environmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> added;
  for (const auto& entry : entries) {
    bool replaced = false;
    for (auto& earlier : added)
      if (nameOf(earlier) == nameOf(entry)) {
        earlier = entry;
        replaced = true;
      }
    if (!replaced) added.push_back(entry);
  }
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string inherited = *e;
    bool replaced = false;
    for (const auto& entry : added)
      if (nameOf(entry) == nameOf(inherited)) replaced = true;
    if (!replaced) all.push_back(std::move(inherited));
  }
  all.insert(all.end(), added.begin(), added.end());
  return all;
}

ChildProcess::Result ChildProcess::run() const {
  Result result;
  // The parent's ends, and the child's ends (closed here once it runs).
  int outRead = -1, outWrite = -1, errPipe[2];
  auto closeAll = [&] {
    for (int fd : {outRead, outWrite})
      if (fd >= 0) close(fd);
  };
  if (_onTerminal) {
    result.err = std::string(kNoTerminal) + ": ";
    outRead = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (outRead < 0 || grantpt(outRead) != 0 || unlockpt(outRead) != 0 ||
        (outWrite = open(ptsname(outRead), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
      result.err += strerror(errno);
      closeAll();
      return result;
    }
    result.err.clear();
  } else if (_stdoutPath.empty()) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      result.err = strerror(errno);
      return result;
    }
    outRead = out[0];
    outWrite = out[1];
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = strerror(errno);
    closeAll();
    return result;
  }
  // mirabox_peak_memory writes the peak to its descriptor 3.
  int peakPipe[2] = {-1, -1};
  if (_measure && pipe2(peakPipe, O_CLOEXEC) != 0) {
    result.err = strerror(errno);
    closeAll();
    close(errPipe[0]);
    close(errPipe[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, _stdinPath.empty() ? "/dev/null" : _stdinPath.c_str(), O_RDONLY, 0);
  if (outWrite >= 0)
    posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, _stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  const std::string peakProgram = MIRABOX_PEAK_MEMORY, peakDescriptor = "3";
  std::vector<char*> argv;
  if (_measure) {
    posix_spawn_file_actions_adddup2(&actions, peakPipe[1], 3);
    argv = {const_cast<char*>(peakProgram.c_str()), const_cast<char*>(peakDescriptor.c_str())};
  }
  argv.push_back(const_cast<char*>(_path.c_str()));
  for (const auto& a : _args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = environmentWith(_environment);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (_measure) close(peakPipe[1]);
  if (outWrite >= 0) close(outWrite);
  outWrite = -1;
  close(errPipe[1]);
  if (rc != 0) {
    closeAll();
    close(errPipe[0]);
    if (_measure) close(peakPipe[0]);
    result.err = strerror(rc);
    return result;
  }

  std::optional<Clock::time_point> signalAt, killAt;
  bool awaitingHandler = _signalNumber && _onceHandled;
  if (_signalNumber && !_onceHandled) signalAt = start + _signalDelay;
  if (_limit.count() > 0) killAt = start + _limit;
  std::optional<Clock::time_point> signalled;
  // A terminal's master reads EIO once the child has closed its side.
  std::vector<Stream> streams{{errPipe[0], &result.err}};
  if (outRead >= 0) streams.push_back({outRead, &result.out});
  int waitStatus = 0;
  struct rusage usage {};
  for (;;) {
    // Once both outputs are closed the child is ending: reaped first, it is
    // sent no signal that would come too late to matter.
    if (streams.empty() && wait4(pid, &waitStatus, WNOHANG, &usage) == pid) break;
    auto now = Clock::now();
    if (awaitingHandler && handles(pid, _signalNumber)) {
      awaitingHandler = false;
      signalAt = now + _signalDelay;
    }
    if (signalAt && now >= *signalAt) {
      kill(pid, _signalNumber);  // the child is not reaped yet: the pid is still its
      signalled = now;
      signalAt.reset();
    }
    if (killAt && now >= *killAt) {
      kill(pid, SIGKILL);
      wait4(pid, &waitStatus, 0, &usage);
      break;
    }
    std::optional<Clock::time_point> next = signalAt;
    if (awaitingHandler) next = now + std::chrono::milliseconds(2);  // looked at again soon
    if (killAt && (!next || *killAt < *next)) next = killAt;
    int timeout = -1;
    if (next) timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
    if (streams.empty()) {
      if (!next) {
        wait4(pid, &waitStatus, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    std::vector<struct pollfd> fds;
    for (const auto& s : streams) fds.push_back({s.fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), timeout < 0 ? -1 : timeout);
    if (n <= 0) continue;
    char chunk[65536];
    for (size_t i = fds.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        streams[i].into->append(chunk, static_cast<size_t>(got));
      } else {
        streams.erase(streams.begin() + static_cast<long>(i));
      }
    }
  }
  auto end = Clock::now();
  close(errPipe[0]);
  closeAll();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start);
  if (signalled) result.afterSignal = std::chrono::duration_cast<std::chrono::milliseconds>(end - *signalled);
  if (_measure) {
    char peak[32] = {};
    ssize_t got = read(peakPipe[0], peak, sizeof peak - 1);
    close(peakPipe[0]);
    // Not reported (the helper was killed): above every bound a test sets.
    result.peakKiB = got > 0 ? strtol(peak, nullptr, 10) : std::numeric_limits<long>::max();
  }
  result.status = statusOf(waitStatus);
  return result;
}

}  // namespace mirabox::test
