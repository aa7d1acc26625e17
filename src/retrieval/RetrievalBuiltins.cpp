/*
 * Hands the translator class of each built-in protocol to ProtocolTranslator in one explicit call;
 * nothing here runs by itself at load time, so a program must make that call before it looks up a
 * translator.
 */
#include "retrieval/RetrievalBuiltins.h"

#include "retrieval/Imap2Translator.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/Pop2Translator.h"
#include "retrieval/PopTranslator.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

void RetrievalBuiltins::registerBuiltins() {
  ProtocolTranslator::registerTranslatorClass(Imap4Translator::translatorClass());
  ProtocolTranslator::registerTranslatorClass(Imap2Translator::translatorClass());
  ProtocolTranslator::registerTranslatorClass(Pop2Translator::translatorClass());
  ProtocolTranslator::registerTranslatorClass(PopTranslator::translatorClass());
}

}  // namespace mirabox
