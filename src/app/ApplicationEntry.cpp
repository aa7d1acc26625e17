/*
 * Sets up the process-wide state that the other layers rely on, then registers their built-in
 * parts. The crash reports found by prepare() sit in a function-local static list, which
 * newCrashReports() exposes read-only. An exception nobody catches reaches the terminate handler,
 * which turns it into text and passes that to the signal handler's fatal report.
 */
#include "app/ApplicationEntry.h"

#include <exception>

#include "filters/FilterBuiltins.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQCrashReporter.h"
#include "foundation/TQException.h"
#include "foundation/TQSignalHandler.h"
#include "foundation/TQString.h"
#include "foundation/Thread.h"
#include "net/NetBuiltins.h"
#include "retrieval/ProtocolTranslator.h"
#include "retrieval/RetrievalBuiltins.h"
#include "sending/TQAddress.h"
#include "store/StoreBuiltins.h"

namespace mirabox {

void ApplicationEntry::prepare(int argc, char** argv) {
  tq::ProcessInfo::setProcessName("Mirabox");
  std::vector<std::string> args;
  // Starts at 1 because argv[0] is the program's own name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tq::ProcessInfo::setArguments(args);
  tq::Thread::setMainThread();
  installUncaughtExceptionHooks();
  newCrashReportList() = tq::TQCrashReporter::install();
  // The separator line of retrieved mail names the sender by the address parser.
  ProtocolTranslator::setSenderParser([](std::string_view from) -> std::optional<std::string> {
    auto address = TQAddress::addressWithString(from);
    if (!address) return std::nullopt;
    return address->simpleDescription();
  });
}

void ApplicationEntry::registerBuiltins() {
  tq::NetBuiltins::registerBuiltins();
  StoreBuiltins::registerBuiltins();
  RetrievalBuiltins::registerBuiltins();
  FilterBuiltins::registerBuiltins();
}

std::vector<std::string>& ApplicationEntry::newCrashReportList() {
  static std::vector<std::string> reports;
  return reports;
}

const std::vector<std::string>& ApplicationEntry::newCrashReports() { return newCrashReportList(); }

std::string ApplicationEntry::uncaughtExceptionText() {
  // std::terminate can also run with no exception in flight, and the pointer is then null.
  // Rethrowing it is the way to learn its type; TQException comes first so that its own name and
  // reason are reported.
  std::exception_ptr current = std::current_exception();
  if (!current) return "received an uncaught exception";
  try {
    std::rethrow_exception(current);
  } catch (const tq::TQException& e) {
    return tq::stringWithFormat("received an uncaught exception <%s>: %s", e.name().c_str(), e.reason().c_str());
  } catch (const std::exception& e) {
    return tq::stringWithFormat("received an uncaught exception <%s>: %s", "std::exception", e.what());
  } catch (...) {
    return "received an uncaught exception";
  }
}

void ApplicationEntry::installUncaughtExceptionHooks() {
  // The handler is process-wide and replaces the one set before.
  std::set_terminate([] { tq::TQSignalHandler::reportFatal(uncaughtExceptionText(), nullptr); });
}

}  // namespace mirabox
