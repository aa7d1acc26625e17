// The crash test hooks: each fault comes from a function of its own with an
// exported name, so that a test can find it in the report's backtrace. The
// faults are real ones where the sanitizers let them through.
#include "cli/TestHooks.h"

#ifdef MIRABOX_TEST_HOOKS

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/MailWiring.h"
#include "foundation/TQString.h"
#include "store/BerkleyMailbox.h"
#include "store/MailboxLock.h"

#define MIRABOX_FAULT_FUNCTION extern "C" __attribute__((noinline, used, no_sanitize("address", "undefined")))

namespace {
volatile int* volatile nowhere = nullptr;
volatile int zero = 0;
volatile int one = 1;
volatile int depthSink = 0;
}  // namespace

MIRABOX_FAULT_FUNCTION void mirabox_test_fault_segv() { *nowhere = 1; }

MIRABOX_FAULT_FUNCTION void mirabox_test_fault_bus() {
  // A page of a file that has been cut to nothing.
  char name[] = "/tmp/mirabox-bus-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0 || ftruncate(fd, 4096) != 0) raise(SIGBUS);
  unlink(name);
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) raise(SIGBUS);
  depthSink = page[0];
}

MIRABOX_FAULT_FUNCTION void mirabox_test_fault_ill() { __builtin_trap(); }

MIRABOX_FAULT_FUNCTION void mirabox_test_fault_fpe() { depthSink = one / zero; }

// The calls that do not return are not the last instruction, so that the
// return address in the backtrace is still inside the function.
MIRABOX_FAULT_FUNCTION void mirabox_test_fault_abort() {
  if (one) abort();
  depthSink = 2;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
#pragma GCC diagnostic ignored "-Winfinite-recursion"
MIRABOX_FAULT_FUNCTION void mirabox_test_fault_exception() noexcept {
  // Leaving a noexcept function: the exception is uncaught.
  if (one) throw std::runtime_error("crash test hook");
  depthSink = 2;
}

MIRABOX_FAULT_FUNCTION int mirabox_test_fault_stack_overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return mirabox_test_fault_stack_overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

namespace mirabox::cli {

void runTestHooks() {
  const char* what = getenv("MIRABOX_TEST_CRASH");
  if (!what || !*what) return;
  struct rlimit noCore {};
  setrlimit(RLIMIT_CORE, &noCore);  // no core files from the tests
  // Held when the fault comes: the crash handler must remove its files.
  std::string mbox = MailWiring::activeMailbox()->path();
  auto hold = std::make_unique<MailboxLock::Hold>(mbox, true);
  auto lock = MailboxLock::forMailbox(mbox);
  for (const std::string& path : {lock->dotlockPath(), tq::deletingLastPathComponent(mbox) + "/.lock"})
    if (access(path.c_str(), F_OK) == 0) fprintf(stderr, "holding %s\n", path.c_str());
  std::string kind = what;
  if (kind == "segv") mirabox_test_fault_segv();
  if (kind == "bus") mirabox_test_fault_bus();
  if (kind == "ill") mirabox_test_fault_ill();
  if (kind == "fpe") mirabox_test_fault_fpe();
  if (kind == "abort") mirabox_test_fault_abort();
  if (kind == "exception") mirabox_test_fault_exception();
  if (kind == "stack-overflow") depthSink = mirabox_test_fault_stack_overflow(0);
  fprintf(stderr, "mirabox-cli: unknown MIRABOX_TEST_CRASH %s\n", what);
  _exit(3);
}

}  // namespace mirabox::cli

#else

namespace mirabox::cli {
void runTestHooks() {}
}  // namespace mirabox::cli

#endif
