/* Runs a program and reports its own peak resident size. A program started
 * straight from a test process inherits that process's peak: Linux keeps
 * the larger of the peaks before and after exec, and a test process under
 * AddressSanitizer is large. This small program is started instead; it
 * forks (a fresh peak, from its own small image), runs the program, reaps
 * it with wait4, writes ru_maxrss (KiB, decimal) to descriptor FD and ends
 * as the program ended: the same exit status or the same signal. The
 * signals a test sends (TERM, INT, HUP, QUIT, USR1, USR2, ALRM) are passed
 * on, and the program is killed if this process dies first.
 *
 *   mirabox_peak_memory FD PROGRAM [ARGUMENT...]
 *
 * Plain C without sanitizers, so that its own image stays small. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t child = 0;
static const int passedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
#define PASSED_ON_COUNT (sizeof passedOn / sizeof passedOn[0])

static void passOn(int signalNumber) {
  if (child > 0) kill(child, signalNumber);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FD PROGRAM [ARGUMENT...]\n", argv[0]);
    return 127;
  }
  int fd = atoi(argv[1]);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (size_t i = 0; i < PASSED_ON_COUNT; ++i) sigaddset(&blocked, passedOn[i]);
  /* Held until the child's pid is known, so that none is lost. */
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = passOn;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < PASSED_ON_COUNT; ++i) sigaction(passedOn[i], &action, NULL);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 127;
  }
  if (pid == 0) {
    for (size_t i = 0; i < PASSED_ON_COUNT; ++i) signal(passedOn[i], SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    close(fd);
    execv(argv[2], argv + 2);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], strerror(errno));
    _exit(127);
  }
  child = pid;
  sigprocmask(SIG_SETMASK, &previous, NULL);
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) {
      perror("wait4");
      return 127;
    }
  dprintf(fd, "%ld\n", usage.ru_maxrss);
  close(fd);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    int signalNumber = WTERMSIG(status);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none); /* the program's core, if any, is its own */
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(signalNumber);
    return 128 + signalNumber;
  }
  return 127;
}
