// Registers the built-ins of retrieval and the layers below it before the first test, as the programs' start-up does.
#include <gtest/gtest.h>

#include "net/NetBuiltins.h"
#include "retrieval/RetrievalBuiltins.h"
#include "store/StoreBuiltins.h"

namespace {

class BuiltinsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    tq::NetBuiltins::registerBuiltins();
    mirabox::StoreBuiltins::registerBuiltins();
    mirabox::RetrievalBuiltins::registerBuiltins();
  }
};

const ::testing::Environment* const kBuiltins = ::testing::AddGlobalTestEnvironment(new BuiltinsEnvironment);

}  // namespace
