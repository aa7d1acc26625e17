// Stands in for a subtree of mailboxes (an IMAP4 folder) that is listed
// only when the browser first opens it: the first mailboxesAtPath asks the
// delegate and keeps its answer; every later call answers the kept one,
// whatever the path. Owns its delegate (shared) and its user info.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/Notification.h"
#include "store/Mailbox.h"

namespace mirabox {

class MailboxFaultDelegate {
 public:
  virtual ~MailboxFaultDelegate() = default;
  // mailboxesAtPath:userInfo:
  virtual MailboxDictionary mailboxesAtPathUserInfo(const std::string& path, const tq::UserInfo& userInfo) = 0;
};

class MailboxFault {
 public:
  explicit MailboxFault(std::shared_ptr<MailboxFaultDelegate> delegate) : _delegate(std::move(delegate)) {}

  tq::UserInfo& userInfo() { return _userInfo; }
  MailboxDictionary mailboxesAtPath(const std::string& path);

 private:
  std::shared_ptr<MailboxFaultDelegate> _delegate;
  tq::UserInfo _userInfo;
  std::optional<MailboxDictionary> _delegateResponse;
};

}  // namespace mirabox
