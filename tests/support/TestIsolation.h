// Keeps the tests of one program apart, so that they pass in any order and
// repeated: a GoogleTest listener that, after each test, fails the test if
// it left work queued for the main thread (the default work queue or work
// handed to the main run loop: it would run inside a later test, against
// objects that are gone or, worse, against new ones at the same address),
// drops that work, and then resets the class-level registries to their
// state at launch. The registries of the foundation are reset always; a
// layer's test support adds its own with addReset (from a static
// initialiser, before main).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mirabox::test {

class TestIsolation : public ::testing::EmptyTestEventListener {
 public:
  static void addReset(std::function<void()> reset);
  // Creates the default work queue on the main thread (as the application
  // does at launch) and appends the listener to GoogleTest's.
  static void install();

  void OnTestEnd(const ::testing::TestInfo& test) override;
};

}  // namespace mirabox::test
