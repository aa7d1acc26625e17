// Test entry: every test program runs as "Mirabox" with a private, empty home
// so that nothing touches the developer's own settings or mail.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "foundation/ProcessInfo.h"
#include "foundation/Thread.h"
#include "support/TestHome.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tq::ProcessInfo::setProcessName("Mirabox");
  tq::Thread::setMainThread();
  mirabox::test::TestHome::installFreshHome();
  return RUN_ALL_TESTS();
}
