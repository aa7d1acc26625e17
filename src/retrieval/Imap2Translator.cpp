/*
 * Describes the IMAP2 translator to callers: name, default ports and factory.
 */
#include "retrieval/Imap2Translator.h"

namespace mirabox {

TranslatorClass Imap2Translator::translatorClass() {
  return {"IMAP2", 143, 993, 1, [] { return std::make_shared<Imap2Translator>(); }};
}

}  // namespace mirabox
