// The "MIME" directives of the main bundle (the decoding table and the
// "MIMEEncodings" of outgoing attachments), read once and registered as
// fallback defaults; decoding and encoding both read them through here.
// The returned table is the process's own and lives as long as it.
#pragma once

#include <atomic>

#include "foundation/PlistValue.h"

namespace mirabox {

class MIMEDirectives {
 public:
  // The table, read and registered on first use.
  static tq::PlistValue::Dictionary& dynamicMIMEDirectives();
  // Replaces the table and registers it (tests, a new directives file).
  static void setDynamicMIMEDirectives(tq::PlistValue::Dictionary directives);
  // Forgets the table, so that the next use reads the bundle's again
  // (tests reset the registries between cases).
  static void reset();
};

}  // namespace mirabox
