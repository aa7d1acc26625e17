/*
 * Builds the panel by listing its controls, each tying a settings key to a label and a kind.
 * Loading, editing and saving the values is left to the base class.
 */
#include "app/OutgoingPreferences.h"

#include "app/Composer.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

namespace {
// The "MIMEUnicodeEncodings" setting (an array of charset names).
std::vector<std::string> unicodeEncodings() {
  std::vector<std::string> names;
  if (auto list = tq::TQUserDefaults::standardUserDefaults().objectForKey("MIMEUnicodeEncodings");
      list && list->isArray())
    for (const auto& v : list->array())
      if (v.isString() && !v.string().empty()) names.push_back(v.string());
  // Reached when the setting is unset, is not an array or holds no usable string, so the choice
  // has at least one item.
  if (names.empty()) names = {"UTF-8"};
  return names;
}
}  // namespace

OutgoingPreferences::OutgoingPreferences() {
  add({"MailHost", "Mail server", Kind::Text});
  add({"MailFrom", "Sender", Kind::Text});
  add({"ArchiveOutboundMail", "Keep a copy of sent mail in Outgoing", Kind::Switch});
  add({"RequestReadReceipt", "Ask for a read receipt", Kind::Switch});
  add({"ExpandAliases", "Show expanded aliases in To and Cc", Kind::Switch});
  add({"OutboundMailType", "Mail type of new messages", Kind::Choice, Composer::mailTypes()});
  add({"MIMEPreferredUnicodeEncoding", "Character set beyond ASCII", Kind::Choice, unicodeEncodings()});
}

}  // namespace mirabox
