// The built-in parts of the store layer, registered where the programs
// start (ApplicationEntry) and before the tests that list or create
// mailboxes: BerkleyMailbox as the local mailbox the mailbox directory's
// functions make. Mailbox does not name its subclass, so that it does not
// include it; this file does. Registering again changes nothing.
#pragma once

namespace mirabox {

class StoreBuiltins {
 public:
  static void registerBuiltins();
};

}  // namespace mirabox
