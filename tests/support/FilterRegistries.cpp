// The filter layer's class-level registries, reset between the tests of
// every program that links it: the filter classes (the built-in ones
// registered again) and the chain, the MIME
// decoders and directives, the header-detail directives.
#include "filters/FilterBuiltins.h"
#include "filters/FilterController.h"
#include "filters/HeaderDetail.h"
#include "filters/MIME.h"
#include "support/TestIsolation.h"

namespace {

const bool registered = [] {
  mirabox::test::TestIsolation::addReset([] {
    mirabox::FilterController::resetRegistry();
    mirabox::FilterBuiltins::registerBuiltins();
    mirabox::MIME::resetRegistry();
    mirabox::HeaderDetail::resetDirectives();
  });
  return true;
}();

}  // namespace
