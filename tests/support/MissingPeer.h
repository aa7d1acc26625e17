// What a test does when a real peer it needs (Dovecot, the SMTP sink, the
// desktop keyring) cannot run here. On a developer's machine the test is
// skipped with the reason; under CI (the variable CI is "true") it fails
// with the reason, so that a green CI run means the real servers ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace mirabox::test {

inline bool missingPeerFails() {
  const char* ci = getenv("CI");
  return ci && strcmp(ci, "true") == 0;
}

}  // namespace mirabox::test

// Ends the test (a void function): skipped, or failed under CI.
#define MIRABOX_PEER_MISSING(reason)                                                      \
  do {                                                                                    \
    const std::string mirabox_missing_peer_reason_ = (reason);                            \
    if (::mirabox::test::missingPeerFails())                                              \
      GTEST_FAIL() << mirabox_missing_peer_reason_ << " (CI=true: a missing peer fails)"; \
    else                                                                                  \
      GTEST_SKIP() << mirabox_missing_peer_reason_;                                       \
  } while (0)
