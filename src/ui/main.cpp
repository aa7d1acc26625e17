// mirabox: the desktop program. It starts as mirabox-cli does (process
// entry, defaults handler, controller), with the core's run loop on Qt's
// event loop and the alert service's dialogs as Qt message boxes, shows the
// main window and quits through the controller's ordinary quit path (the
// Quit command, closing the main window, or signal 15).
//
// "mirabox mailto:..." and "mirabox --compose [--attach FILE]... [--to
// ADDR] [--cc ADDR] [--bcc ADDR] [--subject TEXT] [--body-file FILE]" open a
// composition window for the message they name; when Mirabox is running
// already, the request goes to that program over the session bus and this
// one ends at once. Nothing is sent without the user.
//
// On a first launch the setup wizard runs before the main window; cancelling
// it ends the program. "--accounts" and "--preferences [TITLE]" open the
// host inspector or the preferences window (at that panel) once launched.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ApplicationEntry.h"
#include "app/CompositionRequest.h"
#include "app/MiraboxDefaultHandler.h"
#include "app/MiraboxWizard.h"
#include "foundation/ErrorHandler.h"
#include "foundation/ProcessInfo.h"
#include "foundation/RunLoop.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "ui/DesktopApplication.h"
#include "ui/MailClientService.h"
#include "ui/QtAlertPresenter.h"
#include "ui/QtRunLoop.h"
#include "ui/SetupWizardWindow.h"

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
  // A message to write, from a link or the desktop's services.
  std::optional<CompositionRequest> request;
  for (int i = 1; i < argc; ++i) {
    std::string why;
    if (CompositionRequest::isMailtoURL(argv[i])) {
      request = CompositionRequest::withMailtoURL(argv[i], &why);
    } else if (std::strcmp(argv[i], "--compose") == 0) {
      request = CompositionRequest::withComposeArguments(std::vector<std::string>(argv + i + 1, argv + argc), &why);
    } else {
      continue;
    }
    if (!request) {
      fprintf(stderr, "mirabox: %s\n", why.c_str());
      return 2;
    }
    // The running program may have another working directory.
    char cwd[4096];
    for (auto& path : request->attachments)
      if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd)) path = tq::appendPathComponent(cwd, path);
    break;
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
  if (request && ui::MailClientService::handToRunningProgram(*request)) return 0;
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
  ApplicationEntry::registerBuiltins();
  tq::ErrorHandler::mainHandler().setPresenter(std::make_shared<ui::QtAlertPresenter>());

  // Windows to open once launched.
  bool openAccounts = false;
  std::optional<std::string> preferencesPanel;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--accounts") == 0) openAccounts = true;
    if (std::strcmp(argv[i], "--preferences") == 0)
      preferencesPanel = i + 1 < argc && argv[i + 1][0] != '-' ? argv[i + 1] : "";
  }
  MiraboxWizard::defaultWizard().setPresenter([] {
    ui::SetupWizardWindow window;
    bool finished = window.exec() == QDialog::Accepted;
    MiraboxWizard::defaultWizard().setCancelled(!finished);
  });

  int status = 0;
  try {
    MiraboxDefaultHandler defaultHandler;
    if (MiraboxWizard::defaultWizard().wasCancelled()) return 0;  // the wizard runs again next time
    ui::DesktopApplication app;
    app.launch();
    if (openAccounts) app.showHostInspector();
    if (preferencesPanel) app.showPreferences(*preferencesPanel);
    ui::MailClientService service(app);
    service.registerOn(QDBusConnection::sessionBus());  // no session bus: no service, and no error
    if (request) service.open(*request);
    status = QApplication::exec();
    app.shutdown();
  } catch (const tq::TQException& e) {
    fprintf(stderr, "mirabox: %s\n", e.reason().c_str());
    status = 1;
  }
  return status;
}
