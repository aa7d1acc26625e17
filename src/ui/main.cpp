// mirabox: the desktop program. It starts as mirabox-cli does (process
// entry, defaults handler, controller), with the core's run loop on Qt's
// event loop and the alert service's dialogs as Qt message boxes, shows the
// main window and quits through the controller's ordinary quit path (the
// Quit command, closing the main window, or signal 15).
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/ApplicationEntry.h"
#include "app/MiraboxDefaultHandler.h"
#include "foundation/ErrorHandler.h"
#include "foundation/ProcessInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "ui/DesktopApplication.h"
#include "ui/QtAlertPresenter.h"
#include "ui/QtRunLoop.h"

using namespace mirabox;

namespace {
bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = getenv(name);
    if (v && *v) return true;
  }
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      printf("Mirabox %s\n", kApplicationVersion);
      return 0;
    }
  if (!hasDisplay()) {
    fputs(
        "mirabox: no display (DISPLAY and WAYLAND_DISPLAY are unset); the command-line driver works without one: "
        "scripts/run cli help\n",
        stderr);
    return 1;
  }
  QApplication qtApp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Mirabox"));
  tq::RunLoop::setMain(std::make_unique<ui::QtRunLoop>());
  ApplicationEntry::prepare(argc, argv);

  // "-Key value" pairs are settings (the argument domain), as for mirabox-cli.
  std::vector<std::string> settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (argv[i][0] != '-' || argv[i][1] == '-' || argv[i][1] == '\0') break;
    settings.emplace_back(argv[i]);
    settings.emplace_back(argv[i + 1]);
  }
  tq::ProcessInfo::setArguments(settings);
  tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<ui::QtAlertPresenter>());

  int status = 0;
  try {
    MiraboxDefaultHandler defaultHandler;
    ui::DesktopApplication app;
    app.launch();
    status = QApplication::exec();
    app.shutdown();
  } catch (const tq::TQException& e) {
    fprintf(stderr, "mirabox: %s\n", e.reason().c_str());
    status = 1;
  }
  return status;
}
