// Runs a program for a test, without a shell, and answers how it ended: its
// exit status, what it wrote, how long it ran and, when asked for, its peak
// resident size. Standard input comes from a file or /dev/null;
// standard output goes to a pipe, to a file (for outputs too large to
// hold) or to a new pseudo-terminal (as a user at a terminal sees it: line
// feeds come back as "\r\n"); standard error always goes to a pipe. Both
// pipes are read together, so a child that fills one while the test waits
// on the other cannot stall. A signal can be sent after a delay, and a
// time limit ends a child that runs too long.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mirabox::test {

class ChildProcess {
 public:
  struct Result {
    // The exit status, or 128 + the signal that ended the child; -1 when it
    // could not be started (err then says why).
    int status = -1;
    std::string out;  // empty when standard output went to a file
    std::string err;
    std::chrono::milliseconds elapsed{0};
    // After the signal was sent: how long the child still ran (zero when
    // no signal was sent).
    std::chrono::milliseconds afterSignal{0};
    // With measurePeakMemory(): the program's own peak resident size (KiB);
    // else 0.
    long peakKiB = 0;
  };

  // Where no pseudo-terminal can be made, the error begins with this.
  static constexpr const char* kNoTerminal = "no pseudo-terminal";

  ChildProcess(std::string path, std::vector<std::string> args);

  // Each "NAME=value" replaces the variable NAME of this process's
  // environment (or adds it); the last of several for one name holds.
  ChildProcess& environment(std::vector<std::string> entries);
  ChildProcess& stdinFrom(std::string path);
  // Created or truncated, mode 0600.
  ChildProcess& stdoutTo(std::string path);
  ChildProcess& stdoutOnTerminal();
  ChildProcess& signalAfter(int signalNumber, std::chrono::milliseconds delay);
  // The same, the delay counted from the moment the child has a handler for
  // the signal (as /proc shows it): a program that handles the signal is
  // signalled in the phase of its work the delay aims at, however slowly it
  // started, and never before it could handle it. Not signalled at all when
  // it ends without one.
  ChildProcess& signalOnceHandledAfter(int signalNumber, std::chrono::milliseconds delay);
  // A bound for the test itself: the child is killed (SIGKILL) when it has
  // run this long. Zero: no limit.
  ChildProcess& timeLimit(std::chrono::milliseconds limit);
  // Measures the program's peak resident size. wait4's ru_maxrss for a
  // child of this process would include this process's own peak (Linux
  // keeps the larger of the peaks before and after exec); the program is
  // therefore run under mirabox_peak_memory, which starts it from a small
  // image of its own and passes the signals on.
  ChildProcess& measurePeakMemory();

  Result run() const;

  // This process's environment with the entries in place, as the child
  // gets it.
  static std::vector<std::string> environmentWith(const std::vector<std::string>& entries);

 private:
  std::string _path;
  std::vector<std::string> _args;
  std::vector<std::string> _environment;
  std::string _stdinPath;
  std::string _stdoutPath;
  bool _onTerminal = false;
  int _signalNumber = 0;
  std::chrono::milliseconds _signalDelay{0};
  bool _onceHandled = false;
  std::chrono::milliseconds _limit{0};
  bool _measure = false;
};

}  // namespace mirabox::test
