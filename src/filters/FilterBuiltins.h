// The built-in parts of the filters layer, registered where the programs
// start (ApplicationEntry) and before the tests that filter: the filter
// classes compiled into the program (MIME, NeXTmail, ReadReceipt,
// HeaderDetail, Urlifier, OutboundJanitor). FilterController does not name
// them, so that it does not include the filters that use it; this file names
// each, which also keeps a static library from leaving one out. Registering
// again puts the built-ins back.
#pragma once

namespace mirabox {

class FilterBuiltins {
 public:
  static void registerBuiltins();
};

}  // namespace mirabox
