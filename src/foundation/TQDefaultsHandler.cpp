/*
 * Layers a map of unsaved edits over the shared user defaults. Reads look in that map first and
 * then in the defaults; the typed readers and setters convert to and from text and go through
 * defaultValue and setDefaultWithValue. An edit stays in memory until writeDefaults or
 * writeDefault stores it, except that a return to the registered value takes effect in the stored
 * domain at once. Registration comes first, because it supplies both the domain name and the
 * built-in values that edits are compared with.
 */
#include "foundation/TQDefaultsHandler.h"

#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"

namespace tq {

TQDefaultsHandler& TQDefaultsHandler::mainHandler() {
  static TQDefaultsHandler handler;
  return handler;
}

// Clears this object's own state only; values already registered with TQUserDefaults stay
// registered there.
void TQDefaultsHandler::reset() {
  _initialized = false;
  _defaultList.clear();
  _modified.clear();
  _programName.clear();
}

// May be called for several tables: their entries add up, a repeated key takes the later value,
// and the last call decides the domain name. Pairs after the first empty key are ignored.
void TQDefaultsHandler::initWithDefaultsOwner(const Table& table, const std::string& owner) {
  PlistValue::Dictionary dict;
  for (const auto& [k, v] : table) {
    if (k.empty()) break;  // the ending pair
    dict[k] = PlistValue(v);
    _defaultList[k] = v;
  }
  _initialized = true;
  _programName = owner.empty() ? ProcessInfo::processName() : owner;
  TQUserDefaults::standardUserDefaults().registerDefaults(dict);
}

// A pending edit wins even when its text is empty, so panels see their own changes before they are
// written.
std::optional<std::string> TQDefaultsHandler::defaultValue(const std::string& key) const {
  auto it = _modified.find(key);
  if (it != _modified.end()) return it->second;
  return TQUserDefaults::standardUserDefaults().stringForKey(key);
}

// Asks the shared defaults directly, so an edit that is still pending does not show here.
std::optional<std::string> TQDefaultsHandler::classDefault(const std::string& key) {
  return classDefaultApplication(key, ProcessInfo::processName());
}

std::optional<std::string> TQDefaultsHandler::classDefaultApplication(const std::string& key,
                                                                     const std::string& application) {
  if (key.empty() || application.empty()) return std::nullopt;
  return TQUserDefaults::standardUserDefaults().stringForKey(key);
}

bool TQDefaultsHandler::defaultBOOL(const std::string& key) const {
  auto v = defaultValue(key);
  return v && UserDefaults::readBool(*v);
}

// A missing key reads as 0, which a caller cannot tell from a stored 0; use defaultValue where
// that matters.
long long TQDefaultsHandler::defaultInt(const std::string& key) const {
  auto v = defaultValue(key);
  return v ? integerPrefix(*v) : 0;
}

double TQDefaultsHandler::defaultFloat(const std::string& key) const {
  auto v = defaultValue(key);
  return v ? floatPrefix(*v) : 0.0;
}

// Empty text counts as no colour and never reaches the parser.
std::optional<TQColor> TQDefaultsHandler::defaultColor(const std::string& key) const {
  auto v = defaultValue(key);
  if (!v || v->empty()) return std::nullopt;
  return TQColor::fromString(*v);
}

std::optional<TQFont> TQDefaultsHandler::defaultFont(const std::string& key) const {
  auto v = defaultValue(key);
  if (!v || v->empty()) return std::nullopt;
  return TQFont::fromString(*v);
}

// A missing key equals nothing, not even an empty value.
bool TQDefaultsHandler::defaultIsEqual(const std::string& key, const std::string& value, bool caseSensitive) const {
  auto v = defaultValue(key);
  if (!v) return false;
  return caseSensitive ? *v == value : equalsIgnoringCase(*v, value);
}

// Unlike defaultIsEqual, a missing key matches here when value is false, since defaultBOOL reads
// it as false.
bool TQDefaultsHandler::defaultBOOLIsEqual(const std::string& key, bool value) const { return defaultBOOL(key) == value; }

// Compares text, not numbers: 7 is looked for as "7", so a stored "07" does not match.
bool TQDefaultsHandler::defaultIntIsEqual(const std::string& key, long long value) const {
  return defaultIsEqual(key, stringWithFormat("%lld", value));
}

// Uses the same six-decimal text as setDefaultFloatWithValue: 0.5 is compared as "0.500000".
bool TQDefaultsHandler::defaultFloatIsEqual(const std::string& key, double value) const {
  return defaultIsEqual(key, stringWithFormat("%.6f", value));
}

void TQDefaultsHandler::setDefaultWithValue(const std::string& key, const std::string& value) {
  auto& defaults = TQUserDefaults::standardUserDefaults();
  auto registration = defaults.volatileDomainForName(UserDefaults::kRegistrationDomain);
  const PlistValue* registered = nullptr;
  if (registration) {
    auto it = registration->find(key);
    if (it != registration->end()) registered = &it->second;
  }
  // With "10" registered, "12" stored and "15" pending, setting "10" drops both the stored and the
  // pending value, so that reads fall back to the registration.
  if (registered && registered->isString() && registered->string() == value) {
    // Returning to the built-in value: forget the user's own at once.
    auto domain = defaults.persistentDomainForName(_programName);
    // The domain is rewritten only if it really holds the key.
    if (domain && domain->count(key)) {
      domain->erase(key);
      defaults.setPersistentDomain(*domain, _programName);
      defaults.synchronize();
    }
    _modified.erase(key);
    return;
  }
  auto current = defaults.stringForKey(key);
  if (!current || *current != value) _modified[key] = value;
}

void TQDefaultsHandler::setDefaultBOOLWithValue(const std::string& key, bool value) {
  setDefaultWithValue(key, value ? "YES" : "NO");
}
void TQDefaultsHandler::setDefaultIntWithValue(const std::string& key, long long value) {
  setDefaultWithValue(key, stringWithFormat("%lld", value));
}
// Precision ends at six decimals: one third is kept as "0.333333".
void TQDefaultsHandler::setDefaultFloatWithValue(const std::string& key, double value) {
  setDefaultWithValue(key, stringWithFormat("%.6f", value));
}
void TQDefaultsHandler::setDefaultColorWithValue(const std::string& key, const TQColor& value) {
  setDefaultWithValue(key, value.description());
}
void TQDefaultsHandler::setDefaultFontWithValue(const std::string& key, const TQFont& value) {
  setDefaultWithValue(key, value.description());
}

// Pending values are merged into a copy of the existing domain, because the whole dictionary is
// handed back and other stored keys must survive.
void TQDefaultsHandler::writeDefaults() {
  if (_modified.empty()) return;
  auto& defaults = TQUserDefaults::standardUserDefaults();
  auto domain = defaults.persistentDomainForName(_programName).value_or(PlistValue::Dictionary{});
  for (const auto& [k, v] : _modified) domain[k] = PlistValue(v);
  defaults.setPersistentDomain(domain, _programName);
  defaults.synchronize();
  _modified.clear();
}

// Stores one edit and leaves the others pending. The entry is erased last, since its value is
// still read through the iterator.
void TQDefaultsHandler::writeDefault(const std::string& key) {
  auto it = _modified.find(key);
  if (it == _modified.end()) return;
  auto& defaults = TQUserDefaults::standardUserDefaults();
  defaults.setObject(PlistValue(it->second), key);
  defaults.synchronize();
  _modified.erase(it);
}

// The pending edit has to go too, or defaultValue would keep answering with it.
void TQDefaultsHandler::removeDefault(const std::string& key) {
  _modified.erase(key);
  auto& defaults = TQUserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(key);
  defaults.synchronize();
}

}  // namespace tq
