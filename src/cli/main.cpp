// mirabox-cli: the headless driver of the mail core. It launches as the
// desktop program does without windows (defaults handler, controller,
// will-finish and did-finish launching), runs one command and quits through
// the ordinary quit path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ApplicationEntry.h"
#include "app/Controller.h"
#include "app/MiraboxDefaultHandler.h"
#include "cli/Command.h"
#include "cli/CommandHelp.h"
#include "cli/TestHooks.h"
#include "foundation/ProcessInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/TQWorkQueue.h"

using namespace mirabox;
using namespace mirabox::cli;

namespace {

void printUsage() {
  fputs(
      "usage: mirabox-cli [-Key value ...] COMMAND [ARGS]\n"
      "run \"mirabox-cli help\" for the list of commands\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  ApplicationEntry::prepare(argc, argv);

  // Leading "-Key value" pairs are settings (the argument domain); the
  // command and its own arguments follow.
  std::vector<std::string> settings, words;
  int i = 1;
  while (i < argc) {
    const char* a = argv[i];
    if (a[0] == '-' && a[1] != '-' && a[1] != '\0' && i + 1 < argc) {
      settings.emplace_back(a);
      settings.emplace_back(argv[i + 1]);
      i += 2;
      continue;
    }
    break;
  }
  for (; i < argc; ++i) words.emplace_back(argv[i]);
  tq::ProcessInfo::setArguments(settings);

  if (words.size() == 1 && words[0] == "--version") {
    printf("Mirabox %s\n", kApplicationVersion);
    return kExitOK;
  }
  if (auto status = CommandHelp::answer(words)) return *status;
  size_t consumed = 0;
  const Command* command = CommandRegistry::find(words, &consumed);
  if (!command) {
    if (words.empty())
      printError("no command given");
    else
      printError("unknown command: " + words[0]);
    printUsage();
    return kExitUsage;
  }
  std::vector<std::string> args(words.begin() + static_cast<long>(consumed), words.end());
  ApplicationEntry::registerBuiltins();

  int status = kExitOK;
  try {
    MiraboxDefaultHandler defaultHandler;
    Controller controller;
    controller.applicationWillFinishLaunching();
    controller.applicationDidFinishLaunching();
    runTestHooks();
    try {
      status = command->run(args);
    } catch (const UsageError& e) {
      printError(e.what());
      fputs(
          ("usage: mirabox-cli " + command->name + (command->usage.empty() ? "" : " " + command->usage) + "\n").c_str(),
          stderr);
      status = kExitUsage;
    }
    controller.applicationShouldTerminate();
    // Deliver whatever the command queued for the main thread (alerts).
    tq::TQWorkQueue::defaultQueue().performWork();
    tq::RunLoop::main().runUntil(tq::RunLoop::Clock::now());
  } catch (const tq::TQException& e) {
    printError(e.reason());
    status = kExitFailure;
  } catch (const std::exception& e) {
    printError(e.what());
    status = kExitFailure;
  }
  fflush(stdout);
  return status;
}
