/*
 * Gives Mailbox a maker that opens a BerkleyMailbox for a path and reports whether it is an
 * incoming destination, false when none comes back.
 */
#include "store/StoreBuiltins.h"

#include <string>

#include "store/BerkleyMailbox.h"
#include "store/Mailbox.h"

namespace mirabox {

void StoreBuiltins::registerBuiltins() {
  Mailbox::setLocalMailboxMaker([](const std::string& mailboxFilePath) {
    auto mailbox = BerkleyMailbox::mailboxWithPath(mailboxFilePath);
    bool incoming = mailbox && mailbox->isIncomingDestination();
    return Mailbox::LocalMailbox{mailbox, mailbox, incoming};
  });
}

}  // namespace mirabox
