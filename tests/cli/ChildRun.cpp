// ChildRun: posix_spawn with the descriptors set up by file actions; the
// standard error goes to a pipe that is read to its end before the wait.
// The pseudo-terminal is made with posix_openpt.
#include "cli/ChildRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace mirabox::test {

namespace {

// Spawns with stdin from stdinPath, stdout opened from stdoutPath (or the
// descriptor stdoutFd), stderr to a pipe; reads stderr, and then output
// from outputFd when given, to their ends; waits.
ChildRun::Result spawnAndWait(const std::string& path, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const std::string& stdinPath,
                              const std::string& stdoutPath, int stdoutFd, int outputFd, std::string* output) {
  ChildRun::Result result;
  int err[2];
  if (pipe(err) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (outputFd >= 0) posix_spawn_file_actions_addclose(&actions, outputFd);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& x : env)
      if (x.substr(0, x.find('=') + 1) == entry.substr(0, entry.find('=') + 1)) replaced = true;
    if (!replaced) strings.push_back(entry);
  }
  strings.insert(strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (stdoutFd >= 0) close(stdoutFd);
  if (rc != 0) {
    close(err[0]);
    result.err = strerror(rc);
    return result;
  }
  char buf[4096];
  ssize_t n;
  // A terminal's master reads EIO once the child has closed its side. The
  // outputs are small: reading one and then the other cannot block the child.
  if (outputFd >= 0)
    while ((n = read(outputFd, buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
  while ((n = read(err[0], buf, sizeof buf)) > 0) result.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peakKiB = usage.ru_maxrss;
  return result;
}

}  // namespace

ChildRun::Result ChildRun::run(const std::string& path, const std::vector<std::string>& args,
                               const std::vector<std::string>& env, const std::string& stdinPath,
                               const std::string& stdoutPath) {
  return spawnAndWait(path, args, env, stdinPath, stdoutPath, -1, -1, nullptr);
}

ChildRun::Result ChildRun::runOnTerminal(const std::string& path, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env, std::string* output) {
  Result none;
  none.err = std::string(kNoTerminal) + ": ";
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    none.err += strerror(errno);
    if (master >= 0) close(master);
    return none;
  }
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    none.err += strerror(errno);
    close(master);
    return none;
  }
  Result result = spawnAndWait(path, args, env, "", "", slave, master, output);
  close(master);
  return result;
}

}  // namespace mirabox::test
