// Registers the built-ins of every layer before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "app/ApplicationEntry.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mirabox::ApplicationEntry::registerBuiltins(); }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
