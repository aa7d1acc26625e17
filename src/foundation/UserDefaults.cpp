/*
 * Looks settings up through an ordered list of domains and keeps changes in memory until
 * synchronize writes them out. A persistent domain is read from its file on first need, and
 * _loaded remembers that the attempt was made. Changes to persistent domains go to _persistent and
 * put the name in _dirty, which is what synchronize works through. The typed getters all rest on
 * objectForKey, and the typed setters on setObject.
 */
#include "foundation/UserDefaults.h"

#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/PlistSerialization.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"

namespace tq {

UserDefaults::UserDefaults(std::string appName) : _appName(std::move(appName)) {
  // Order is precedence: arguments override the application's settings, and registered values
  // apply only when nothing earlier has the key. The body reads the member _appName because the
  // parameter has been moved from.
  _searchList = {kArgumentDomain, _appName, kGlobalDomain, kRegistrationDomain};
  _volatile[kArgumentDomain] = {};
  _volatile[kRegistrationDomain] = {};
}

void UserDefaults::setArguments(const std::vector<std::string>& args) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  PlistValue::Dictionary& domain = _volatile[kArgumentDomain];
  // Stopping one short of the end means a last key without a value is ignored. With "-Size 12 --x
  // -N (a, b)", each value being one argument, Size becomes "12", --x is skipped and N becomes an
  // array.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
    const std::string& value = args[i + 1];
    std::optional<PlistValue> parsed;
    // Text that opens like a collection but does not parse is kept as a plain string.
    if (!value.empty() && (value[0] == '(' || value[0] == '{')) parsed = PlistSerialization::read(value);
    domain[a.substr(1)] = parsed ? *parsed : PlistValue(value);
    // Steps over the value, so one that starts with a dash, as in "-Offset -3", is not taken for
    // the next key.
    ++i;
  }
}

std::string UserDefaults::persistentDomainPath(const std::string& name) {
  std::string home = ProcessInfo::homeDirectory();
  if (name == kGlobalDomain) return appendPathComponent(home, ".AppInfo/GlobalDefaults.plist");
  return appendPathComponent(home, ".AppInfo/" + name + "/Defaults.plist");
}

void UserDefaults::loadPersistentLocked(const std::string& name) const {
  if (_loaded.count(name)) return;
  // Marked before reading, so a missing or unreadable file is tried once and its problem logged
  // once. It also keeps a later call from replacing changed values in memory with those on disk.
  _loaded.insert(name);
  std::string path = persistentDomainPath(name);
  if (!FileManager::fileExists(path)) return;
  // The program's own file: a link or a FIFO there is reported, not read.
  std::string text, reason;
  if (!FileManager::readOwnFile(path, text, &reason)) {
    Console::log(reason);
    return;
  }
  PlistError error;
  auto v = PlistSerialization::read(text, &error);
  if (!v) Console::log(stringWithFormat("Malformed property list %s: %s", path.c_str(), error.message().c_str()));
  if (v && v->isDictionary()) {
    _persistent[name] = v->dictionary();
  } else if (v) {
    Console::log(stringWithFormat("Defaults file %s does not hold a dictionary; ignored", path.c_str()));
  }
}

// The caller must hold _lock and keep holding it while using the pointer, which refers into the
// maps. A volatile domain hides a persistent one of the same name. Names other than the
// application's and the global one are not loaded here; they are found only once another call has
// put them in _persistent.
const PlistValue::Dictionary* UserDefaults::domainLocked(const std::string& name) const {
  auto v = _volatile.find(name);
  if (v != _volatile.end()) return &v->second;
  if (name == _appName || name == kGlobalDomain) {
    loadPersistentLocked(name);
    auto p = _persistent.find(name);
    return p == _persistent.end() ? nullptr : &p->second;
  }
  auto p = _persistent.find(name);
  return p == _persistent.end() ? nullptr : &p->second;
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  for (const auto& name : _searchList) {
    const PlistValue::Dictionary* d = domainLocked(name);
    if (!d) continue;
    auto it = d->find(key);
    // The first domain holding the key decides, whatever the value's type. A typed getter that
    // finds the wrong type there gives up and does not try later domains.
    if (it != d->end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->isString()) return std::nullopt;
  return v->string();
}

std::optional<PlistValue::Array> UserDefaults::arrayForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->isArray()) return std::nullopt;
  return v->array();
}

std::optional<PlistValue::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->isDictionary()) return std::nullopt;
  return v->dictionary();
}

std::optional<std::string> UserDefaults::dataForKey(const std::string& key) const {
  auto v = objectForKey(key);
  if (!v || !v->isData()) return std::nullopt;
  return v->dataBytes();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) const {
  auto a = arrayForKey(key);
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *a) {
    // One element that is not a string rejects the whole array; no partial list is returned.
    if (!e.isString()) return std::nullopt;
    out.push_back(e.string());
  }
  return out;
}

long long UserDefaults::integerForKey(const std::string& key) const {
  auto s = stringForKey(key);
  // Numbers are read from strings, so a missing key and an array value both give 0.
  return s ? integerPrefix(*s) : 0;
}

double UserDefaults::floatForKey(const std::string& key) const {
  auto s = stringForKey(key);
  return s ? floatPrefix(*s) : 0.0;
}

bool UserDefaults::readBool(const std::string& value) {
  return equalsIgnoringCase(value, "YES") || equalsIgnoringCase(value, "ON") || value == "1";
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto s = stringForKey(key);
  return s && readBool(*s);
}

void UserDefaults::setObject(const PlistValue& value, const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  // Loading must come first: a later load would assign the file's dictionary over this change, and
  // without any load synchronize would write the new key alone.
  loadPersistentLocked(_appName);
  _persistent[_appName][key] = value;
  _dirty.insert(_appName);
}

void UserDefaults::setInteger(long long value, const std::string& key) {
  setObject(PlistValue(stringWithFormat("%lld", value)), key);
}

void UserDefaults::setFloat(double value, const std::string& key) {
  // Six decimals are kept, so 0.1234567 is stored as "0.123457".
  setObject(PlistValue(stringWithFormat("%.6f", value)), key);
}

void UserDefaults::setBool(bool value, const std::string& key) { setObject(PlistValue(value ? "YES" : "NO"), key); }

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  loadPersistentLocked(_appName);
  auto it = _persistent.find(_appName);
  // Removing an absent key leaves the domain unmarked, so it causes no write. The key may still be
  // visible through another domain.
  if (it != _persistent.end() && it->second.erase(key)) _dirty.insert(_appName);
}

std::vector<std::string> UserDefaults::searchList() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _searchList;
}

void UserDefaults::setSearchList(std::vector<std::string> list) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _searchList = std::move(list);
}

void UserDefaults::registerDefaults(const PlistValue::Dictionary& entries) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  auto& reg = _volatile[kRegistrationDomain];
  for (const auto& [k, v] : entries) reg[k] = v;
}

PlistValue::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  PlistValue::Dictionary out;
  // Walks from lowest to highest precedence so that earlier domains overwrite later ones: a key
  // registered as 1 and set to 2 by the application comes out as 2, as objectForKey would answer.
  for (auto it = _searchList.rbegin(); it != _searchList.rend(); ++it) {
    const PlistValue::Dictionary* d = domainLocked(*it);
    if (!d) continue;
    for (const auto& [k, v] : *d) out[k] = v;
  }
  return out;
}

std::vector<std::string> UserDefaults::volatileDomainNames() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  std::vector<std::string> names;
  for (const auto& [k, v] : _volatile) names.push_back(k);
  return names;
}

std::optional<PlistValue::Dictionary> UserDefaults::volatileDomainForName(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  auto it = _volatile.find(name);
  if (it == _volatile.end()) return std::nullopt;
  return it->second;
}

void UserDefaults::setVolatileDomain(const PlistValue::Dictionary& domain, const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _volatile[name] = domain;
}

void UserDefaults::removeVolatileDomainForName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  // Lookups skip a name that is gone from the map, and setArguments or registerDefaults creates
  // its domain again when called.
  _volatile.erase(name);
}

std::vector<std::string> UserDefaults::persistentDomainNames() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  loadPersistentLocked(_appName);
  loadPersistentLocked(kGlobalDomain);
  std::vector<std::string> names;
  for (const auto& [k, v] : _persistent) names.push_back(k);
  return names;
}

std::optional<PlistValue::Dictionary> UserDefaults::persistentDomainForName(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  // Loads any name on request; from then on a search list naming that domain finds it too.
  loadPersistentLocked(name);
  auto it = _persistent.find(name);
  if (it == _persistent.end()) return std::nullopt;
  return it->second;
}

void UserDefaults::setPersistentDomain(const PlistValue::Dictionary& domain, const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  // Counts as loaded without reading the file, since the new dictionary replaces all of it and a
  // later load would undo that.
  _loaded.insert(name);
  _persistent[name] = domain;
  _dirty.insert(name);
}

void UserDefaults::removePersistentDomainForName(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _loaded.insert(name);
  // An empty dictionary stays in place of the domain so that synchronize has something to write
  // over the old contents. Until the name is set again, persistentDomainForName answers an empty
  // dictionary, not nullopt.
  _persistent[name] = {};
  _dirty.insert(name);
}

bool UserDefaults::synchronize(std::string* reason) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  bool ok = true;
  // A failure does not stop the loop: the other domains are still written, and the failed one
  // stays in _dirty for the next call. With several failures, reason holds the last.
  for (auto it = _dirty.begin(); it != _dirty.end();) {
    std::string path = persistentDomainPath(*it);
    if (!FileManager::createDirectoryWithPath(deletingLastPathComponent(path))) {
      if (reason) *reason = stringWithFormat("Unable to create the directory of %s", path.c_str());
      ok = false;
      ++it;
      continue;
    }
    std::string why;
    if (!PlistSerialization::writeFile(PlistValue(_persistent[*it]), path, &why)) {
      if (reason) *reason = why;
      ok = false;
      ++it;
      continue;
    }
    // erase returns the next element, which keeps the iteration valid while the set shrinks.
    it = _dirty.erase(it);
  }
  return ok;
}

}  // namespace tq
