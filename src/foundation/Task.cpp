#include "foundation/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tq {

TaskResult Task::run(const std::string& path, const std::vector<std::string>& args,
                     const std::optional<std::string>& input, bool captureOutput) {
  TaskResult result;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (input && pipe2(inPipe, O_CLOEXEC) != 0) {
    result.error = strerror(errno);
    return result;
  }
  if (captureOutput && pipe2(outPipe, O_CLOEXEC) != 0) {
    result.error = strerror(errno);
    if (inPipe[0] >= 0) close(inPipe[0]), close(inPipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  if (captureOutput) posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (inPipe[0] >= 0) close(inPipe[0]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (rc != 0) {
    result.error = strerror(rc);
    if (inPipe[1] >= 0) close(inPipe[1]);
    if (outPipe[0] >= 0) close(outPipe[0]);
    return result;
  }
  result.launched = true;

  // Feed input and drain output together so neither side can block the other.
  size_t written = 0;
  int inFd = inPipe[1], outFd = outPipe[0];
  if (inFd >= 0) fcntl(inFd, F_SETFL, O_NONBLOCK);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  while (inFd >= 0 || outFd >= 0) {
    if (inFd >= 0 && written == input->size()) {
      close(inFd);
      inFd = -1;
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
    if (inIdx >= 0 && fds[inIdx].revents) {
      ssize_t w = write(inFd, input->data() + written, input->size() - written);
      if (w > 0) {
        written += static_cast<size_t>(w);
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        close(inFd);
        inFd = -1;
      }
    }
    if (outIdx >= 0 && fds[outIdx].revents) {
      char buf[4096];
      ssize_t r = read(outFd, buf, sizeof buf);
      if (r > 0) {
        result.output.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(outFd);
        outFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  if (outFd >= 0) close(outFd);
  // Swallow a SIGPIPE raised while the child closed its input early.
  struct timespec zero = {0, 0};
  sigtimedwait(&block, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

}  // namespace tq
