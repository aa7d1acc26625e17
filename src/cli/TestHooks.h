// Hidden hooks for the tests of crash reports, compiled in only when the
// build defines MIRABOX_TEST_HOOKS (the sanitizer builds of scripts/test);
// in any other build runTestHooks does nothing.
#pragma once

namespace mirabox::cli {

// With MIRABOX_TEST_CRASH set (segv, bus, ill, fpe, abort, exception,
// stack-overflow), holds the Active mailbox's lock and then ends the
// process that way. Otherwise returns.
void runTestHooks();

}  // namespace mirabox::cli
