// The desktop tests' program: one QApplication (offscreen platform) with the
// core's run loop on Qt's event loop, then every test class in turn.
#include <QApplication>
#include <QtTest>

#include "app/ApplicationEntry.h"
#include "foundation/RunLoop.h"
#include "foundation/TQWorkQueue.h"
#include "ui/QtRunLoop.h"
#include "ui/UiTestRegistry.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tq::RunLoop::setMain(std::make_unique<mirabox::ui::QtRunLoop>());
  tq::TQWorkQueue::defaultQueue();  // its timer on the Qt run loop
  // The built-ins of every layer, as the program's start-up registers them.
  mirabox::ApplicationEntry::registerBuiltins();
  int failed = 0;
  for (auto& make : mirabox::test::UiTestRegistry::all()) {
    std::unique_ptr<QObject> test = make();
    failed += QTest::qExec(test.get(), argc, argv);
  }
  return failed == 0 ? 0 : 1;
}
