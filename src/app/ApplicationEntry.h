// The process entry shared by the desktop program and the command-line
// driver: names the process "Mirabox", records the arguments (the argument
// domain of the defaults) and the main thread, and installs the hooks that
// turn an uncaught exception into a fatal report, and the crash reporter
// (which completes the reports of earlier processes that crashed).
#pragma once

#include <string>
#include <vector>

namespace mirabox {

class ApplicationEntry {
 public:
  static void prepare(int argc, char** argv);
  // The built-in parts of every layer below (the credential store, local
  // mailboxes, protocol translators, filters). The programs call it after
  // prepare(), once the settings of the command line are in place:
  // registering defaults makes the user defaults, which take the argument
  // domain as it is then.
  static void registerBuiltins();
  // The handler's text for the exception now being handled, as the fatal
  // report gives it: "received an uncaught exception <NAME>: REASON", or
  // "received an uncaught exception" when it carries no name.
  static std::string uncaughtExceptionText();
  static void installUncaughtExceptionHooks();
  // The crash reports that prepare() found and completed: the crashes
  // since the last launch, for the program to offer.
  static const std::vector<std::string>& newCrashReports();

 private:
  static std::vector<std::string>& newCrashReportList();
};

}  // namespace mirabox
