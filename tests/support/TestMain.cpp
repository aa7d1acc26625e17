// Test entry: every test program runs as "Mirabox" with a private, empty home
// so that nothing touches the developer's own settings or mail, and the
// tests are kept apart from each other (TestIsolation).
#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/ProcessInfo.h"
#include "foundation/Thread.h"
#include "support/TestHome.h"
#include "support/TestIsolation.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tq::ProcessInfo::setProcessName("Mirabox");
  tq::Thread::setMainThread();
  mirabox::test::TestHome::installFreshHome();
  mirabox::test::TestIsolation::install();
  return RUN_ALL_TESTS();
}
