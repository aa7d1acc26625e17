// The check "send" and "compose" make before a message goes: every recipient
// (To, Cc, Bcc) must be an address with a domain, or a personal alias that
// expands to such addresses. A bare name the aliases do not know ("bob")
// would otherwise go to a local name at the mail server.
#pragma once

#include <optional>
#include <string>

namespace mirabox {
class Header;
}

namespace mirabox::cli {

class RecipientCheck {
 public:
  // Why the header's recipients cannot be used, naming each unknown one;
  // nothing when they can.
  static std::optional<std::string> refusal(const Header& header);
  // The same for the recipients of one address list text.
  static std::optional<std::string> refusal(const std::string& addresses);
};

}  // namespace mirabox::cli
