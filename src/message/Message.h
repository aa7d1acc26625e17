// A message: a header, a body, and a user-info dictionary through which the
// windows and the filter chain pass display and delivery options. The header
// and the body are shared (a copy of a message shares them); the user info
// is the message's own. Also the shared names of the user-info keys and of
// the attachment notifications.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/Notification.h"
#include "message/Body.h"
#include "message/Header.h"

namespace mirabox {

inline constexpr const char* kDisplayFullHeaderKey = "TQDisplayFullHeader";
inline constexpr const char* kIncludeHeaderKey = "TQIncludeHeader";
inline constexpr const char* kTopLevelMessageKey = "TQTopLevelMessage";
inline constexpr const char* kMessageFormatKey = "TQMessageFormat";
inline constexpr const char* kReadReceiptKey = "TQReadReceipt";
inline constexpr const char* kRichTextKey = "TQRichText";
inline constexpr const char* kMessageKey = "TQMessage";
inline constexpr const char* kTextViewKey = "TQNSTextView";
inline constexpr const char* kTextAttachmentCellKey = "TQNSTextAttachmentCell";
inline constexpr const char* kCellFrameKey = "TQCellFrame";
inline constexpr const char* kEventKey = "TQNSEvent";
inline constexpr const char* kAttachmentSingleClickedNotification = "TQAttachmentSingleClicked";
inline constexpr const char* kAttachmentDoubleClickedNotification = "TQAttachmentDoubleClicked";
inline constexpr const char* kAttachmentDraggedNotification = "TQAttachmentDragged";
inline constexpr const char* kMessageWillDeleteNotification = "TQMessageWillDelete";

class Message {
 public:
  Message(std::shared_ptr<Header> header, std::shared_ptr<Body> body);

  static std::shared_ptr<Message> messageWithHeaderBody(std::shared_ptr<Header> header, std::shared_ptr<Body> body);
  // The header is read up to and including the first empty line ("\n" or
  // "\r\n"); the rest becomes a SimpleBody. Without an empty line all of the
  // text is header and the body is empty.
  static std::shared_ptr<Message> messageWithString(std::string_view text);

  const std::shared_ptr<Header>& header() const { return _header; }
  void setHeader(std::shared_ptr<Header> header) { _header = std::move(header); }
  const std::shared_ptr<Body>& body() const { return _body; }
  void setBody(std::shared_ptr<Body> body) { _body = std::move(body); }

  uint64_t size() const { return _header->size(); }
  void setSize(uint64_t size) { _header->setSize(size); }
  bool isRead() const { return _header->isRead(); }
  void setRead(bool flag) { _header->setRead(flag); }

  // Created empty on first use.
  tq::UserInfo& userInfo();
  // The dictionary already held is accepted; once the message has its own,
  // another raises NSInternalInconsistencyException "Setting userInfo on
  // already initialized message". Otherwise a copy is kept, without
  // "TQTopLevelMessage".
  void setUserInfo(const tq::UserInfo& info);

  // Shares the header and body; copies the user info without "TQTopLevelMessage".
  std::shared_ptr<Message> copy() const;

 private:
  std::shared_ptr<Header> _header;
  std::shared_ptr<Body> _body;
  std::unique_ptr<tq::UserInfo> _userInfo;
};

}  // namespace mirabox
