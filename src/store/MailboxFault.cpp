// MailboxFault: one question to the delegate, then its answer.
#include "store/MailboxFault.h"

namespace mirabox {

MailboxDictionary MailboxFault::mailboxesAtPath(const std::string& path) {
  if (!_delegateResponse)
    _delegateResponse = _delegate ? _delegate->mailboxesAtPathUserInfo(path, _userInfo) : MailboxDictionary{};
  return *_delegateResponse;
}

}  // namespace mirabox
