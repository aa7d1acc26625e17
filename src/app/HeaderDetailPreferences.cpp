/*
 * Edits settings kept in two places: the list of shown fields goes to a directives file, the other
 * controls to the user defaults. On the panel the list is text with one name per line, which
 * fieldNames turns into clean names and displayName puts in uniform case. Saving writes the file
 * first, then resets the filter's directives, and stores the remaining controls after that.
 */
#include "app/HeaderDetailPreferences.h"

#include <cctype>

#include "filters/HeaderDetail.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/PlistSerialization.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQString.h"

namespace mirabox {

HeaderDetailPreferences::HeaderDetailPreferences() {
  HeaderDetail registersItsDefaults;  // the display settings' built-in values
  (void)registersItsDefaults;
  add({kShownHeadersKey, "Fields shown, in this order", Kind::FieldList});
  // The fallbacks are the filter's own built-in values.
  add({"HeaderFont", "Header font", Kind::Font, {}, {}, "Courier 12.0"});
  add({"HeaderDetailBold", "Field names in bold", Kind::Switch, {}, {}, "YES"});
  add({"HeaderDetailUnderlined", "Field names underlined", Kind::Switch, {}, {}, "NO"});
  add({"HeaderDetailColorized", "Header in the title colour", Kind::Switch, {}, {}, "NO"});
  add({"HeaderDetailTitleColor",
       "Title colour",
       Kind::Color,
       {},
       "HeaderDetailColorized",
       "0.000000 0.000000 0.000000 1.000000"});
  add({"HeaderDetailPlaceHeaderAbove", "Header above the message text", Kind::Switch, {}, {}, "YES"});
}

std::string HeaderDetailPreferences::directivesPath() {
  return tq::appendPathComponent(tq::FileManager::resourceDirectory(), "HeaderDetail.directives");
}

// A letter is raised at the start and after each '-', and lowered elsewhere: "MESSAGE-id" becomes
// "Message-Id". The unsigned char is needed because toupper and tolower are undefined for other
// negative values.
std::string HeaderDetailPreferences::displayName(const std::string& name) {
  std::string out = name;
  bool start = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
    start = c == '-';
  }
  return out;
}

// Lines that are no valid name are dropped, as are repeats in any case: "subject :", "SUBJECT" and
// "bad name" on three lines give just "Subject:".
std::vector<std::string> HeaderDetailPreferences::fieldNames(const std::string& text) {
  std::vector<std::string> names;
  size_t from = 0;
  // The last line needs no line feed: its end is set to the text's size, which moves from one past
  // it and ends the loop.
  while (from <= text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string name(tq::trimmed(std::string_view(text).substr(from, end - from)));
    from = end + 1;
    while (!name.empty() && name.back() == ':') name.pop_back();
    // Trimmed again because removing the colon of "Subject :" leaves a space behind, which would
    // fail the check below.
    name = std::string(tq::trimmed(name));
    // A field name is printable ASCII without spaces or colons.
    bool valid = !name.empty();
    for (unsigned char c : name) valid = valid && c > 32 && c < 127 && c != ':';
    if (!valid) continue;
    name = displayName(name) + ":";
    bool repeated = false;
    for (const auto& n : names) repeated = repeated || tq::equalsIgnoringCase(n, name);
    if (!repeated) names.push_back(name);
  }
  return names;
}

void HeaderDetailPreferences::displayPreferences() {
  // The base class fills the panel first; the list is then set from the filter's directives.
  PreferencePanel::displayPreferences();
  std::string list;
  for (const auto& name : HeaderDetail::directives().shown) list += displayName(name) + "\n";
  if (!list.empty()) list.pop_back();
  show(kShownHeadersKey, list);
  markSaved();
}

bool HeaderDetailPreferences::save(std::string* error) {
  // The user's copy keeps what it held besides the list (the hidden fields).
  tq::PlistValue::Dictionary directives;
  const std::string path = directivesPath();
  if (tq::FileManager::fileExists(path))
    if (auto old = tq::PlistSerialization::readFile(path); old && old->isDictionary()) directives = old->dictionary();
  // With no usable entries from a file, the hidden fields now in force are written out, each name
  // mapped to itself, so that the new file holds them too.
  if (directives.empty())
    for (const auto& hidden : HeaderDetail::directives().hidden) {
      std::string name = displayName(hidden);
      directives[name] = tq::PlistValue(name);
    }
  tq::PlistValue::Array shown;
  for (const auto& name : fieldNames(value(kShownHeadersKey))) shown.push_back(tq::PlistValue(name));
  // Replaces just the entry for the list; the other entries read from the old file go back
  // unchanged.
  directives[kShownHeadersKey] = tq::PlistValue(shown);
  std::string why;
  bool written = tq::FileManager::writeFileAtomically(
      path,
      "// The header fields the message pane shows, in order (Preferences, Header Detail).\n" +
          tq::PlistSerialization::write(tq::PlistValue(directives)) + "\n",
      0600, &why);
  // Runs whether or not the write succeeded; the outcome waits in written, so a failed file does
  // not keep the other settings from being stored.
  HeaderDetail::resetDirectives();
  std::string list;
  for (const auto& v : shown) list += v.string() + "\n";
  if (!list.empty()) list.pop_back();
  // Shows the list as it was cleaned, so dropped or repeated lines vanish from the panel.
  show(kShownHeadersKey, list);
  // The display settings and the font.
  for (const auto& c : controls())
    if (c.key != kShownHeadersKey)
      store(c.key, c.kind == Kind::Switch ? (boolValue(c.key) ? "YES" : "NO") : value(c.key));
  tq::TQDefaultsHandler::mainHandler().writeDefaults();
  // Returns before markSaved, so a failed write does not mark the panel as saved.
  if (!written) {
    std::string text =
        tq::localized("Unable to save header information.\nMake sure the application resource directory exists: %@");
    tq::replaceAll(text, "%@", why);
    *error = text;
    return false;
  }
  markSaved();
  return true;
}

}  // namespace mirabox
