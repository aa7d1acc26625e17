// Task::run in four steps: open the pipes asked for, spawn the child with
// their far ends as its standard input and output, exchange input and
// output with it over poll, and wait for its exit.
#include "foundation/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace tq {
namespace {

void closeIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The two pipes of a child; -1 for the ends of a pipe not asked for.
struct ChildPipes {
  int inRead = -1, inWrite = -1;    // the child's standard input
  int outRead = -1, outWrite = -1;  // the child's standard output

  // Opens the pipes asked for; false (errno set, nothing left open) when
  // one cannot be made.
  bool open(bool feedInput, bool captureOutput) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (feedInput && pipe2(in, O_CLOEXEC) != 0) return false;
    if (captureOutput && pipe2(out, O_CLOEXEC) != 0) {
      int saved = errno;
      closeIfOpen(in[0]);
      closeIfOpen(in[1]);
      errno = saved;
      return false;
    }
    inRead = in[0], inWrite = in[1], outRead = out[0], outWrite = out[1];
    return true;
  }
  // The child's ends, once it has its copies of them.
  void closeChildEnds() {
    closeIfOpen(inRead);
    closeIfOpen(outWrite);
  }
  void closeParentEnds() {
    closeIfOpen(inWrite);
    closeIfOpen(outRead);
  }
};

// Starts path with args; 0, or the error number posix_spawn gave.
int spawnChild(const std::string& path, const std::vector<std::string>& args, const ChildPipes& pipes, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipes.inRead >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.inRead, STDIN_FILENO);
  if (pipes.outWrite >= 0) posix_spawn_file_actions_adddup2(&actions, pipes.outWrite, STDOUT_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// SIGPIPE blocked for this thread while it writes to a child that may
// close its input early; a SIGPIPE raised meanwhile is swallowed before the
// old mask comes back.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&_block);
    sigaddset(&_block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &_block, &_old);
  }
  ~SigpipeBlocked() {
    struct timespec zero = {0, 0};
    sigtimedwait(&_block, nullptr, &zero);
    pthread_sigmask(SIG_SETMASK, &_old, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t _block, _old;
};

// One write of what is left of the input; the descriptor is closed when
// the child no longer takes input.
void writeSome(int& fd, std::string_view input, size_t& written) {
  ssize_t w = write(fd, input.data() + written, input.size() - written);
  if (w > 0)
    written += static_cast<size_t>(w);
  else if (w < 0 && errno != EAGAIN && errno != EINTR)
    closeIfOpen(fd);
}

// One read of the child's output; the descriptor is closed at its end.
void readSome(int& fd, std::string& output) {
  char buf[4096];
  ssize_t r = read(fd, buf, sizeof buf);
  if (r > 0)
    output.append(buf, static_cast<size_t>(r));
  else if (r == 0 || (errno != EINTR && errno != EAGAIN))
    closeIfOpen(fd);
}

// Feeds the input and drains the output together, so that neither side
// can block the other, until both are done; closes both descriptors.
void exchange(int inFd, int outFd, std::string_view input, std::string& output) {
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  SigpipeBlocked sigpipe;
  size_t written = 0;
  while (inFd >= 0 || outFd >= 0) {
    if (inFd >= 0 && written == input.size()) {
      closeIfOpen(inFd);
      continue;
    }
    struct pollfd fds[2];
    int n = 0, inIdx = -1, outIdx = -1;
    if (inFd >= 0) inIdx = n, fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) outIdx = n, fds[n++] = {outFd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inIdx >= 0 && fds[inIdx].revents) writeSome(inFd, input, written);
    if (outIdx >= 0 && fds[outIdx].revents) readSome(outFd, output);
  }
  closeIfOpen(inFd);
  closeIfOpen(outFd);
}

// Waits for the child: its exit status, or 128 + the signal that ended it.
int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

TaskResult Task::run(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, bool captureOutput) {
  TaskResult result;
  ChildPipes pipes;
  if (!pipes.open(input.has_value(), captureOutput)) {
    result.error = strerror(errno);
    return result;
  }
  pid_t pid = -1;
  int rc = spawnChild(path, args, pipes, pid);
  pipes.closeChildEnds();
  if (rc != 0) {
    result.error = strerror(rc);
    pipes.closeParentEnds();
    return result;
  }
  result.launched = true;
  exchange(pipes.inWrite, pipes.outRead, input ? std::string_view(*input) : std::string_view(), result.output);
  result.status = waitForExit(pid);
  return result;
}

}  // namespace tq
