/*
 * Fills FilterController's table of names and factories; no filter is constructed until a name is
 * looked up there.
 */
#include "filters/FilterBuiltins.h"

#include <memory>

#include "filters/FilterController.h"
#include "filters/HeaderDetail.h"
#include "filters/MIME.h"
#include "filters/NeXTmail.h"
#include "filters/OutboundJanitor.h"
#include "filters/ReadReceipt.h"
#include "filters/Urlifier.h"

namespace mirabox {

// Has to run before the filter list is first used: a directive whose name has no registered class
// is logged and left out, and registering it later does not change a list already built.
void FilterBuiltins::registerBuiltins() {
  FilterController::registerFilterClass("MIME", [] { return std::make_shared<MIME>(); });
  FilterController::registerFilterClass("NeXTmail", [] { return std::make_shared<NeXTmail>(); });
  FilterController::registerFilterClass("ReadReceipt", [] { return std::make_shared<ReadReceipt>(); });
  FilterController::registerFilterClass("HeaderDetail", [] { return std::make_shared<HeaderDetail>(); });
  FilterController::registerFilterClass("Urlifier", [] { return std::make_shared<Urlifier>(); });
  FilterController::registerFilterClass("OutboundJanitor", [] { return std::make_shared<OutboundJanitor>(); });
}

}  // namespace mirabox
