// Registers the credential store of the net layer before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "net/NetBuiltins.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { tq::NetBuiltins::registerBuiltins(); }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
