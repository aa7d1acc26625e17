/*
 * Anchors the attachment class by defining its virtual destructor out of line.
 */
#include "filters/MessageTextAttachment.h"

namespace mirabox {

MessageTextAttachment::~MessageTextAttachment() = default;

}  // namespace mirabox
