// Crash reports. At start-up install() opens this process's report file in
// advance (mode 0600, in "$XDG_STATE_HOME/Mirabox/crashes", else
// "~/.local/state/Mirabox/crashes") and installs the handler for the fatal
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) on an alternate signal
// stack, so that a stack overflow is reported too. The handler does only
// async-signal-safe work: it writes the program, the signal, the fault
// address and a backtrace of at most 100 frames into the open file, removes
// the lock files listed in TQHeldLockPaths and raises the signal again with
// the default action, so that the exit status and any core dump are the
// signal's. An ordinary end of the process removes the empty file.
//
// What cannot be done in a signal handler is done by the next launch: it
// finds the report of a process that is gone, adds the version, the
// operating system and the architecture (uname) and gives it its final
// name, "crash-YYYYMMDD-HHMMSS-PID.txt" (the time of the crash). Reports
// are only kept here; sending one is the user's decision (the programs ask).
#pragma once

#include <string>
#include <vector>

namespace tq {

class TQCrashReporter {
 public:
  // Completes the reports of processes that died, opens this process's
  // report file and installs the handler. Answers the paths of the reports
  // completed now (oldest first). Calling it again does nothing more.
  static std::vector<std::string> install();

  static std::string directory();
  // The completed reports, oldest first.
  static std::vector<std::string> reports();
  // Completes the reports of processes that are gone; answers their paths.
  static std::vector<std::string> completeAbandonedReports();
  // The report's text, nothing when it cannot be read.
  static bool readReport(const std::string& path, std::string* text);
  // "Mirabox VERSION (SYSTEM; ARCHITECTURE): Application DESCRIPTION", the
  // description being the report's condition or its signal.
  static std::string subjectLine(const std::string& reportText);

  // Writes "Condition: TEXT" into the open report (for an uncaught
  // exception, before the process aborts). Not for signal handlers.
  static void noteCondition(const std::string& text);

  // The name of a fatal signal in reports ("Segmentation violation").
  static const char* signalName(int signalNumber);
};

}  // namespace tq
