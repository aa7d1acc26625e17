// An attachment character of a displayed message that stands for one part
// of it: the file wrapper of the part's decoded file (read lazily from the
// attachment directory) and the part's message, so that opening or dragging
// the attachment finds its file. Shared like every TextAttachment; the
// message is shared with whoever else keeps it.
#pragma once

#include <memory>

#include "filters/TextAttachment.h"
#include "message/Message.h"

namespace mirabox {

class MessageTextAttachment : public TextAttachment {
 public:
  MessageTextAttachment(std::shared_ptr<FileWrapper> fileWrapper, std::shared_ptr<Message> message)
      : TextAttachment(std::move(fileWrapper)), _message(std::move(message)) {}
  ~MessageTextAttachment() override;

  const std::shared_ptr<Message>& message() const { return _message; }
  void setMessage(std::shared_ptr<Message> message) { _message = std::move(message); }

 private:
  std::shared_ptr<Message> _message;
};

}  // namespace mirabox
