// The translator for the Interactive Mail Access Protocol version 2
// (RFC 1176), for older servers: the IMAP4 translator's dialogue limited to
// the commands and fetch items IMAP2 knows (LOGIN, SELECT, FETCH of FLAGS,
// INTERNALDATE, RFC822.SIZE, RFC822.HEADER and RFC822, STORE, EXPUNGE,
// LOGOUT), always on INBOX and without folder operations. There are no
// UIDs: a message is named by its arrival time and size, so a deletion in
// a later session still hits the message that was fetched. Deletion marks
// messages by number in the session; every session ends with EXPUNGE, then
// LOGOUT. There is no STARTTLS; implicit TLS works as for every translator.
//
// One dialogue at a time; made by translatorForHost and shared like every
// translator.
#pragma once

#include "retrieval/Imap4Translator.h"

namespace mirabox {

class Imap2Translator : public Imap4Translator {
 public:
  // "IMAP2", port 143 (the default "IMAP2"), implicit TLS on 993.
  static TranslatorClass translatorClass();

  Imap2Translator() : Imap4Translator(true) {}
  std::string protocol() const override { return "IMAP2"; }
};

}  // namespace mirabox
