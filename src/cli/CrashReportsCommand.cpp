// "crash-reports [list | show N | send N | delete N]": the reports kept
// after crashes, numbered from 1 (oldest first) as "list" shows them.
// "send N" is the user's consent: it mails that report to "TQMailRecipient"
// and refuses when none is set, saying how to set it.
#include <unistd.h>

#include <cstdio>

#include "app/CrashReportMailer.h"
#include "cli/Command.h"
#include "foundation/TQCrashReporter.h"
#include "foundation/TQString.h"

namespace mirabox::cli {
namespace {

// Turns the number in args[1] into the path of that report, or throws UsageError. args must not be
// empty, because args[0] is read for the message; crashReports calls this only after matching
// args[0] as the verb.
std::string reportAt(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError(args[0] + " takes the number of one report");
  const std::string& n = args[1];
  auto reports = tq::TQCrashReporter::reports();
  // At most eight digits pass, so std::stoul can neither throw nor overflow. Anything else, such
  // as "-1", "2x" or an empty argument, becomes 0 and fails the range check below just as "0"
  // does; "007" is taken as 7.
  bool digits = !n.empty() && n.size() < 9 && n.find_first_not_of("0123456789") == std::string::npos;
  size_t index = digits ? std::stoul(n) : 0;
  if (index < 1 || index > reports.size())
    throw UsageError(reports.empty()
                         ? "there are no crash reports"
                         : tq::stringWithFormat("no crash report %s (there are %zu)", n.c_str(), reports.size()));
  // The number is a position in the list as read now, so after "delete 1" the former report 2
  // answers to 1.
  return reports[index - 1];
}

int crashReports(const std::vector<std::string>& args) {
  std::string verb = args.empty() ? "list" : args[0];
  if (verb == "list") {
    if (args.size() > 1) throw UsageError("list takes no arguments");
    auto reports = tq::TQCrashReporter::reports();
    if (reports.empty()) {
      fputs("no crash reports\n", stdout);
      return kExitOK;
    }
    for (size_t i = 0; i < reports.size(); ++i) {
      std::string text;
      // The result is ignored so that an unreadable report still takes its line, keeping the
      // numbers in step with reportAt.
      tq::TQCrashReporter::readReport(reports[i], &text);
      printf("%zu  %s  %s\n", i + 1, tq::lastPathComponent(reports[i]).c_str(),
             tq::TQCrashReporter::subjectLine(text).c_str());
    }
    return kExitOK;
  }
  if (verb == "show") {
    std::string path = reportAt(args);
    std::string text;
    if (!tq::TQCrashReporter::readReport(path, &text)) {
      printError("cannot read " + path);
      return kExitFailure;
    }
    // Not printf: a percent sign in the report must not be taken as a format.
    fputs(text.c_str(), stdout);
    return kExitOK;
  }
  if (verb == "send") {
    std::string path = reportAt(args);
    std::string why;
    if (!CrashReportMailer::send(path, &why)) {
      printError(why);
      return kExitFailure;
    }
    printf("sent %s to %s\n", tq::lastPathComponent(path).c_str(), CrashReportMailer::recipient().c_str());
    return kExitOK;
  }
  if (verb == "delete") {
    std::string path = reportAt(args);
    // The path comes from the report list, never from the argument itself, so only a listed report
    // can be removed.
    if (unlink(path.c_str()) != 0) {
      printError("cannot delete " + path);
      return kExitFailure;
    }
    printf("deleted %s\n", tq::lastPathComponent(path).c_str());
    return kExitOK;
  }
  throw UsageError("unknown crash-reports command: " + verb);
}

CommandRegistration registration({"crash-reports", "[list | show N | send N | delete N]", crashReports});

}  // namespace
}  // namespace mirabox::cli
