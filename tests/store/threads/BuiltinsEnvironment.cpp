// Registers the local mailboxes of the store layer before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "store/StoreBuiltins.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mirabox::StoreBuiltins::registerBuiltins(); }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
