/*
 * Carries the wizard's values from the stored settings through three pages and back into the
 * settings. The constructor fills the values, the caller edits them through values(), and
 * advance() checks the page being left before it moves the counter. finish() checks the address
 * again and then stores the identity, the spool files and the account, in that order. Both checks
 * use parsedAddress, so one rule decides what counts as an address. No setting is written here
 * before finish().
 */
#include "app/SetupWizard.h"

#include "foundation/Bundle.h"
#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "sending/TQAddress.h"

namespace mirabox {

namespace {
std::string setting(const char* key) { return tq::TQDefaultsHandler::mainHandler().defaultValue(key).value_or(""); }

// The one address of the text, or nothing with the parser's reason.
std::optional<TQAddress> parsedAddress(const std::string& text, std::string* why) {
  // A parser exception and an unsuitable list end the same way, as nullopt with *why filled, so
  // callers have one failure to handle.
  try {
    auto list = TQAddress::addressesWithString(text);
    if (list.size() == 1 && list[0].address() && list[0].domain() && !list[0].domain()->empty()) return list[0];
    *why = list.empty() ? "no e-mail address was given"
                        : (list.size() > 1 ? "give one e-mail address" : "the address has no domain (user@domain)");
  } catch (const tq::TQException& e) {
    *why = e.reason();
  }
  return std::nullopt;
}
}  // namespace

SetupWizard::SetupWizard(HostLoader& loader) : _loader(loader) {
  std::string from = setting("MailFrom"), why;
  if (auto a = parsedAddress(from, &why)) {
    _values.address = a->simpleDescription();
    std::string name = a->fullName().value_or("");
    // The size test keeps a lone quote from counting as both ends. A quoted "Ann Lee" has 9
    // characters, and the 7 from position 1 are kept.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    _values.fullName = name;
  } else {
    // A stored address that does not parse is shown as it stands, so the user can correct it.
    _values.address = from;
  }
  _values.mailServer = setting("MailHost");
  _values.account.protocol = "POP3";
  _values.account.security = HostObject::Security::StartTLS;
  _values.account.retrieveAll = true;
  _values.account.deleteAfterReceipt = false;
  if (auto list = tq::TQUserDefaults::standardUserDefaults().objectForKey("AdditionalBerkleyMailSources");
      list && list->isArray())
    for (const auto& p : list->array())
      if (p.isString() && !p.string().empty())
        _values.spoolFiles += (_values.spoolFiles.empty() ? "" : ", ") + p.string();
}

const char* SetupWizard::pageTitle(size_t page) {
  switch (page) {
    case kOutgoingPage:
      return "Outgoing Mail";
    case kIncomingPage:
      return "Incoming Mail";
    default:
      return "Local Spool Files";
  }
}

bool SetupWizard::incomingComplete() const {
  const auto& a = _values.account;
  // The password is not trimmed: blanks may belong to it, while a host or user name of blanks
  // counts as missing.
  return !tq::trimmed(a.host).empty() && !tq::trimmed(a.username).empty() && !a.password.empty();
}

bool SetupWizard::canAdvance() const {
  if (_page + 1 >= kPageCount) return false;
  // Only blank fields are caught here; whether the address parses is decided in advance().
  if (_page == kOutgoingPage) return !tq::trimmed(_values.address).empty() && !tq::trimmed(_values.mailServer).empty();
  return true;
}

bool SetupWizard::advance(std::string* error, std::string* warning) {
  // This refusal leaves *error and *warning untouched.
  if (!canAdvance()) return false;
  if (_page == kOutgoingPage) {
    std::string why;
    if (!parsedAddress(_values.address, &why)) {
      std::string text = tq::localized("Unable to proceed: %@");
      tq::replaceAll(text, "%@", why);
      *error = text;
      return false;
    }
  } else if (_page == kIncomingPage) {
    if (!incomingComplete()) {
      *warning = tq::localized(kIncompleteWarning);
    } else {
      // The check runs on a copy, so the values the user typed stay as they are.
      HostSettings check = _values.account;
      if (!HostInspector::validate(check, error)) return false;
    }
  }
  ++_page;
  return true;
}

void SetupWizard::backtrack() {
  if (_page > 0) --_page;
}

ConnectionTest::Result SetupWizard::testAccount() const { return HostInspector::testSettings(_values.account); }

bool SetupWizard::finish(std::string* error, std::string* note) {
  std::string why;
  auto address = parsedAddress(_values.address, &why);
  if (!address) {
    std::string text = tq::localized("Unable to proceed: %@");
    tq::replaceAll(text, "%@", why);
    *error = text;
    return false;
  }
  std::string name(tq::trimmed(_values.fullName));
  // The constructor split the name from the address; here they are joined again, unless the
  // address text brings its own name.
  if ((!address->fullName() || address->fullName()->empty()) && !name.empty()) address->setFullName(name);
  auto& handler = tq::TQDefaultsHandler::mainHandler();
  handler.setDefaultWithValue("MailFrom", address->verboseDescription());
  handler.setDefaultWithValue("MailHost", std::string(tq::trimmed(_values.mailServer)));
  handler.writeDefaults();

  tq::PlistValue::Array paths;
  const std::string& typed = _values.spoolFiles;
  // For "a, b" the passes start at 0 and 2 and give "a" and "b"; the next start, 5, is past the
  // size of 4. An empty text gives one empty piece, which is dropped, so an empty list replaces
  // the stored one.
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

  if (!incomingComplete()) return true;  // nothing to add
  HostInspector inspector(_loader);
  // The settings above are already stored when this fails; only the account is left out.
  if (!inspector.reload(error)) return false;
  HostSettings account = _values.account;
  if (!HostInspector::validate(account, error)) return false;
  // Host names match without regard to case, user names exactly; protocol and port play no part in
  // the match.
  for (const auto& h : inspector.hosts())
    if (h && tq::equalsIgnoringCase(h->host(), account.host) && h->username() == account.username) {
      *note = account.username + "@" + account.host + " is in the host list already; it was left as it is.";
      return true;
    }
  return inspector.addHost(account, error);
}

}  // namespace mirabox
