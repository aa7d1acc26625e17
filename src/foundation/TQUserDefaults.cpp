/*
 * Builds one shared defaults object on demand and layers the main bundle's built-in values into a
 * volatile domain of its own. Those values pass through expandDefaults, which merges the system's
 * own section and replaces the $(...) variables, before registerBundleDefaults adds them to the
 * domain. Colours and fonts are stored as plain strings, written by description and read back by
 * fromString. One mutex guards the building and dropping of the shared object, and a separate lock
 * in each object guards the merging of its domain.
 */
#include "foundation/TQUserDefaults.h"

#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "foundation/Bundle.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"

namespace tq {

std::string TQColor::description() const {
  return stringWithFormat("%.6f %.6f %.6f %.6f", red, green, blue, alpha);
}

// Reading stops at the first word that is not a number, and the remaining components keep their 0:
// "1 0.5" gives red 1, green 0.5, blue 0 and alpha 0.
TQColor TQColor::fromString(const std::string& s) {
  TQColor c;
  double* parts[4] = {&c.red, &c.green, &c.blue, &c.alpha};
  std::istringstream in(s);
  for (double* p : parts) {
    double v;
    if (!(in >> v)) break;
    *p = v;
  }
  return c;
}

std::string TQFont::description() const { return stringWithFormat("%s %.1f", name.c_str(), size); }

TQFont TQFont::fromString(const std::string& s) {
  TQFont f;
  std::string_view rest = trimmed(s);
  // "DejaVu Sans Mono 10.0": the size is the last word, the name all before it.
  size_t blank = rest.rfind(' ');
  // The last word counts as a size only when it is a number above 0. "Sans 12" gives the name
  // "Sans" and size 12, while "DejaVu Sans" is kept whole as a name with size 0. Names are cut to
  // 255 bytes either way.
  if (blank != std::string_view::npos && floatPrefix(rest.substr(blank + 1)) > 0) {
    f.name = std::string(trimmed(rest.substr(0, blank)).substr(0, 255));
    f.size = floatPrefix(rest.substr(blank + 1));
    return f;
  }
  f.name = std::string(rest.substr(0, 255));
  return f;
}

namespace {
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<TQUserDefaults>& sharedDefaults() {
  static std::unique_ptr<TQUserDefaults> d;
  return d;
}

// Rebuilds the value recursively, expanding strings at any depth but leaving dictionary keys as
// they are. Variables are replaced in list order, so text put in by one is itself searched for the
// names after it.
PlistValue expandValue(const PlistValue& v, const std::vector<std::pair<std::string, std::function<std::string()>>>& vars) {
  if (v.isDictionary()) {
    PlistValue::Dictionary out;
    for (const auto& [k, e] : v.dictionary()) out[k] = expandValue(e, vars);
    return PlistValue(out);
  }
  if (v.isArray()) {
    PlistValue::Array out;
    for (const auto& e : v.array()) out.push_back(expandValue(e, vars));
    return PlistValue(out);
  }
  if (!v.isString()) return v;
  std::string s = v.string();
  bool changed = false;
  for (const auto& [name, value] : vars) {
    if (s.find(name) == std::string::npos) continue;
    replaceAll(s, name, value());
    changed = true;
  }
  // Only a string that held a variable is treated as a path. With the home directory /home/u,
  // "$(HOME)/Library/" becomes "/home/u/Library", but a plain "a//b/" keeps its slashes.
  if (!changed) return v;
  return PlistValue(standardizePath(s));
}
}  // namespace

TQUserDefaults& TQUserDefaults::standardUserDefaults() {
  {
    std::lock_guard<std::mutex> g(sharedMutex());
    if (sharedDefaults()) return *sharedDefaults();
    auto d = std::make_unique<TQUserDefaults>(ProcessInfo::processName());
    d->setArguments(ProcessInfo::arguments());
    auto list = d->searchList();
    // Inserting before the last entry turns a list A, B, C into A, B, TQRegistrationDomain, C.
    if (list.empty())
      list.push_back(kTQRegistrationDomain);
    else
      list.insert(list.end() - 1, kTQRegistrationDomain);
    d->setSearchList(list);
    d->setVolatileDomain({}, kTQRegistrationDomain);
    // The object is stored before the bundle is read, so a call that comes back here during that
    // reading finds it and returns at once instead of building another.
    sharedDefaults() = std::move(d);
  }
  // The main bundle's built-in values; read outside the lock, since reading
  // may report a malformed file through the log center, which reads defaults.
  TQUserDefaults& d = *sharedDefaults();
  if (auto bundle = Bundle::mainBundle()) {
    if (auto defaults = bundle->directives("Defaults"); defaults && defaults->isDictionary())
      d.registerBundleDefaults(defaults->dictionary());
  }
  return d;
}

// References returned earlier by standardUserDefaults dangle after this and must be fetched again.
void TQUserDefaults::resetStandardUserDefaults() {
  std::lock_guard<std::mutex> g(sharedMutex());
  sharedDefaults().reset();
}

PlistValue::Dictionary TQUserDefaults::expandDefaults(const PlistValue::Dictionary& defaults) {
  std::string systemKey = stringWithFormat("%sDefaults", ProcessInfo::operatingSystemName().c_str());
  PlistValue::Dictionary copy = defaults;
  auto it = copy.find(systemKey);
  if (it != copy.end()) {
    // Copied out first, because erasing the entry destroys the value the iterator points to. The
    // section's keys then replace equal top-level keys whole; nested dictionaries are not merged.
    PlistValue system = it->second;
    copy.erase(it);
    if (system.isDictionary())
      for (const auto& [k, v] : system.dictionary()) copy[k] = v;
  }
  // Computed only when a value uses them.
  std::vector<std::pair<std::string, std::function<std::string()>>> vars = {
      {"$(HOME)", [] { return ProcessInfo::homeDirectory(); }},
      {"$(USERNAME)", [] { return ProcessInfo::loginName(); }},
      {"$(FULLNAME)", [] { return ProcessInfo::fullUserName(); }},
      {"$(HOST)", [] { return ProcessInfo::hostName(); }},
      {"$(OPENSTEPROOT)", [] { return std::string("/usr"); }},
      {"$(TEMP)", [] { return ProcessInfo::temporaryDirectory(); }},
  };
  return expandValue(PlistValue(copy), vars).dictionary();
}

void TQUserDefaults::registerBundleDefaults(const PlistValue::Dictionary& defaults) {
  // Held from reading the domain to writing it back, so that two merges at once cannot lose each
  // other's keys. Keys already present are overwritten by the new ones.
  std::lock_guard<std::recursive_mutex> g(_lock);
  PlistValue::Dictionary domain = volatileDomainForName(kTQRegistrationDomain).value_or(PlistValue::Dictionary{});
  for (const auto& [k, v] : expandDefaults(defaults)) domain[k] = v;
  setVolatileDomain(domain, kTQRegistrationDomain);
}

std::optional<TQColor> TQUserDefaults::colorForKey(const std::string& key) const {
  auto s = stringForKey(key);
  // A missing or empty string gives no colour, but other text that holds no numbers gives one with
  // all components 0.
  if (!s || s->empty()) return std::nullopt;
  return TQColor::fromString(*s);
}

void TQUserDefaults::setColor(const TQColor& color, const std::string& key) { setObject(PlistValue(color.description()), key); }

std::optional<TQFont> TQUserDefaults::fontForKey(const std::string& key) const {
  auto s = stringForKey(key);
  if (!s || s->empty()) return std::nullopt;
  return TQFont::fromString(*s);
}

void TQUserDefaults::setFont(const TQFont& font, const std::string& key) { setObject(PlistValue(font.description()), key); }

}  // namespace tq
