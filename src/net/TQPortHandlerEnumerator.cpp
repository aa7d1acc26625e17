#include "net/TQPortHandlerEnumerator.h"

#include "foundation/TQException.h"
#include "net/TQPortHandler.h"

namespace tq {

TQPortHandlerEnumerator::TQPortHandlerEnumerator(TQPortHandler* portHandler) : _nonretainedPortHandler(portHandler) {
  if (!portHandler)
    TQException::raise(kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                       "TQPortHandlerEnumerator", "initWithPortHandler:", "portHandler", "TQPortHandlerEnumerator.cpp",
                       __LINE__);
}

std::optional<std::string> TQPortHandlerEnumerator::nextObject() { return _nonretainedPortHandler->nextString(); }

std::optional<std::string_view> TQPortHandlerEnumerator::nextString() { return _nonretainedPortHandler->nextLine(); }

// TQPortHandler's, defined beside the reader it makes so that the connection
// does not depend on its reader.
TQPortHandlerEnumerator TQPortHandler::objectEnumerator() { return TQPortHandlerEnumerator(this); }

}  // namespace tq
