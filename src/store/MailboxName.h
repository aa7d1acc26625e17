// Whether a mailbox name typed by a user or given by a server may become a
// path under the mailbox directory: "/"-separated components, each one
// non-empty, not "." or "..", at most 250 bytes, valid UTF-8 without
// control characters (C0, DEL, C1), and, for the folders on the way, not
// ending in ".mbox" (which would make the folder a mailbox). Names are
// refused, never rewritten: a mailbox has the name its user gave it or
// none. Values only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirabox {

class MailboxName {
 public:
  static constexpr size_t kMaximumComponentLength = 250;

  // The components of an acceptable name; empty with the reason otherwise.
  static std::vector<std::string> components(std::string_view name, std::string* reason);
  static bool isAcceptable(std::string_view name) { return !components(name, nullptr).empty(); }
};

}  // namespace mirabox
