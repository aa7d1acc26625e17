// The built-in parts of the net layer, registered where the programs start
// (ApplicationEntry) and before the tests of the layers that use them: the
// desktop keyring as the credential store made when none is installed. The
// base classes do not name their subclasses, so that none includes its own
// subclass; this file names them, which also keeps a static library from
// leaving one out. Registering again changes nothing.
#pragma once

namespace tq {

class NetBuiltins {
 public:
  static void registerBuiltins();
};

}  // namespace tq
