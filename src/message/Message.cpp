// Message: construction from text and the user-info rules.
#include "message/Message.h"

#include "foundation/TQException.h"
#include "message/SimpleBody.h"

namespace mirabox {

Message::Message(std::shared_ptr<Header> header, std::shared_ptr<Body> body)
    : _header(header ? std::move(header) : Header::header()), _body(std::move(body)) {}

std::shared_ptr<Message> Message::messageWithHeaderBody(std::shared_ptr<Header> header, std::shared_ptr<Body> body) {
  return std::make_shared<Message>(std::move(header), std::move(body));
}

std::shared_ptr<Message> Message::messageWithString(std::string_view text) {
  size_t pos = 0;
  size_t bodyStart = text.size();
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) break;
    std::string_view line = text.substr(pos, lf + 1 - pos);
    pos = lf + 1;
    if (line == "\n" || line == "\r\n") {
      bodyStart = pos;
      break;
    }
  }
  auto header = Header::headerWithString(text.substr(0, bodyStart));
  return std::make_shared<Message>(std::move(header), SimpleBody::bodyWithString(std::string(text.substr(bodyStart))));
}

tq::UserInfo& Message::userInfo() {
  if (!_userInfo) _userInfo = std::make_unique<tq::UserInfo>();
  return *_userInfo;
}

void Message::setUserInfo(const tq::UserInfo& info) {
  if (_userInfo && &info == _userInfo.get()) return;
  if (_userInfo)
    tq::TQException::raise(tq::kInternalInconsistencyException, "Setting userInfo on already initialized message");
  _userInfo = std::make_unique<tq::UserInfo>(info);
  _userInfo->erase(kTopLevelMessageKey);
}

std::shared_ptr<Message> Message::copy() const {
  auto m = std::make_shared<Message>(_header, _body);
  if (_userInfo) m->setUserInfo(*_userInfo);
  return m;
}

}  // namespace mirabox
