#include "filters/MIMEDirectives.h"

#include <mutex>

#include "foundation/Bundle.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

tq::PlistValue::Dictionary& MIMEDirectives::dynamicMIMEDirectives() {
  static std::once_flag once;
  static tq::PlistValue::Dictionary directives;
  std::call_once(once, [] {
    auto read = tq::Bundle::mainBundle()->directives("MIME");
    if (read && read->isDictionary()) directives = read->dictionary();
    if (!directives.empty()) tq::TQUserDefaults::standardUserDefaults().registerDefaults(directives);
  });
  return directives;
}

void MIMEDirectives::setDynamicMIMEDirectives(tq::PlistValue::Dictionary directives) {
  auto& current = dynamicMIMEDirectives();
  current = std::move(directives);
  tq::TQUserDefaults::standardUserDefaults().registerDefaults(current);
}

}  // namespace mirabox
