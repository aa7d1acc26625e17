// The built-in parts of the retrieval layer, registered where the programs
// start (ApplicationEntry) and before the tests that fetch: the protocol
// translators (POP3, IMAP4, IMAP2, POP2). ProtocolTranslator does not name
// its subclasses, so that it does not include them; this file names each,
// which also keeps a static library from leaving one out. Registering again
// puts the built-ins back.
#pragma once

namespace mirabox {

class RetrievalBuiltins {
 public:
  static void registerBuiltins();
};

}  // namespace mirabox
