// Registers the filters and the local mailboxes before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "filters/FilterBuiltins.h"
#include "store/StoreBuiltins.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    mirabox::StoreBuiltins::registerBuiltins();
    mirabox::FilterBuiltins::registerBuiltins();
  }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
