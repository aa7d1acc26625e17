/*
 * Fills the panel from the user defaults and writes it back. The automatic retrieval switch is not
 * stored: it is derived from the minutes, where 0 means off. Saving writes the plain settings
 * through the defaults handler and the spool files directly as an array, and only then touches the
 * fetcher, because MailWiring::fetchInterval reads the minutes back from the defaults.
 */
#include "app/IncomingPreferences.h"

#include "app/MailWiring.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "retrieval/MailFetcher.h"

namespace mirabox {

IncomingPreferences::IncomingPreferences() {
  add({kAutomaticRetrievalKey, "Get mail automatically", Kind::Switch});
  add({"TimedMailRetrieval", "Minutes between fetches", Kind::Number, {}, kAutomaticRetrievalKey});
  add({"RetrieveOnStartup", "Get mail at start-up", Kind::Switch});
  add({"SendReadReceipt", "Answer to read-receipt requests", Kind::Choice, {"Ask", "Always", "Never"}});
  add({"AdditionalBerkleyMailSources", "Further spool files (separated by \",\")", Kind::PathList});
}

void IncomingPreferences::displayPreferences() {
  long long minutes = 0;
  std::string text = setting("TimedMailRetrieval");
  try {
    // stoll stops at the first character that is not a digit, so a stored "15 min" reads as 15;
    // text without a number, or one too large, throws and shows as off.
    minutes = text.empty() ? 0 : std::stoll(text);
  } catch (const std::exception&) {
    minutes = 0;
  }
  show(kAutomaticRetrievalKey, minutes > 0 ? "YES" : "NO");
  show("TimedMailRetrieval", minutes > 0 ? std::to_string(minutes) : std::string());
  show("RetrieveOnStartup", tq::UserDefaults::readBool(setting("RetrieveOnStartup")) ? "YES" : "NO");
  // Unset or unknown is Ask, never Send.
  std::string answer = setting("SendReadReceipt");
  show("SendReadReceipt", answer == "Always" || answer == "Never" ? answer : "Ask");
  std::string paths;
  if (auto list = tq::TQUserDefaults::standardUserDefaults().objectForKey("AdditionalBerkleyMailSources");
      list && list->isArray())
    for (const auto& p : list->array())
      if (p.isString() && !p.string().empty()) paths += (paths.empty() ? "" : ", ") + p.string();
  show("AdditionalBerkleyMailSources", paths);
  markSaved();
}

bool IncomingPreferences::save(std::string*) {
  long long minutes = 0;
  // With the switch off, 0 is stored whatever stands in the minutes field.
  if (boolValue(kAutomaticRetrievalKey)) {
    std::string text(tq::trimmed(value("TimedMailRetrieval")));
    try {
      // Stricter than the reading above: "-5", "1.5" and "10 min" all give 0, as does a number too
      // large for stoll, and the default of 5 then takes over.
      minutes = text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoll(text);
    } catch (const std::exception&) {
      minutes = 0;
    }
    if (minutes <= 0) minutes = kDefaultMinutes;
  }
  store("TimedMailRetrieval", std::to_string(minutes));
  store("RetrieveOnStartup", boolValue("RetrieveOnStartup") ? "YES" : "NO");
  store("SendReadReceipt", value("SendReadReceipt"));
  tq::TQDefaultsHandler::mainHandler().writeDefaults();
  // The spool files go straight into the user's settings, as an array.
  tq::PlistValue::Array paths;
  const std::string typed = value("AdditionalBerkleyMailSources");
  // The last piece ends at typed.size(), which puts `from` one past it and ends the loop. "/a,,/b"
  // is cut at 2 and 3 and gives "/a" and "/b", the empty piece being dropped. A path that itself
  // holds a comma is split.
  for (size_t from = 0; from <= typed.size();) {
    size_t comma = typed.find(',', from);
    if (comma == std::string::npos) comma = typed.size();
    std::string path(tq::trimmed(std::string_view(typed).substr(from, comma - from)));
    if (!path.empty()) paths.push_back(tq::PlistValue(path));
    from = comma + 1;
  }
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  defaults.setObject(tq::PlistValue(paths), "AdditionalBerkleyMailSources");
  defaults.synchronize();
  // Applied at once.
  auto& fetcher = MailFetcher::defaultFetcher();
  if (double interval = MailWiring::fetchInterval(); interval > 0)
    fetcher.fetchWithTimeInterval(interval);
  else
    fetcher.cancelRepeatingFetch();
  // Shows what was stored, not what was typed: "abc" with the switch on turns into 5.
  show(kAutomaticRetrievalKey, minutes > 0 ? "YES" : "NO");
  show("TimedMailRetrieval", minutes > 0 ? std::to_string(minutes) : std::string());
  markSaved();
  return true;
}

}  // namespace mirabox
