/*
 * Takes over the caller's wrapper pointer, which may be null, by move.
 */
#include "filters/TextAttachment.h"

namespace mirabox {

TextAttachment::TextAttachment(std::shared_ptr<FileWrapper> fileWrapper) : _fileWrapper(std::move(fileWrapper)) {}

TextAttachment::~TextAttachment() = default;

}  // namespace mirabox
