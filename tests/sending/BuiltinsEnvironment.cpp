// Registers the built-ins of the layers below sending before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "net/NetBuiltins.h"
#include "store/StoreBuiltins.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tq::NetBuiltins::registerBuiltins();
    mirabox::StoreBuiltins::registerBuiltins();
  }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
