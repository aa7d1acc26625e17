// What an attachment character (U+FFFC) of a text carries. A file
// attachment holds a file wrapper; other attachments (a URL button, say)
// derive from this class and hold none. Texts share attachments through
// std::shared_ptr; an attachment shares its file wrapper the same way.
#pragma once

#include <memory>

#include "filters/FileWrapper.h"

namespace mirabox {

class TextAttachment {
 public:
  explicit TextAttachment(std::shared_ptr<FileWrapper> fileWrapper = nullptr);
  virtual ~TextAttachment();

  const std::shared_ptr<FileWrapper>& fileWrapper() const { return _fileWrapper; }
  void setFileWrapper(std::shared_ptr<FileWrapper> wrapper) { _fileWrapper = std::move(wrapper); }

 private:
  std::shared_ptr<FileWrapper> _fileWrapper;
};

}  // namespace mirabox
