/*
 * Sends each log record to the destinations whose criteria it meets. TQLog::report hands the
 * record to the default center, which is made on first use from a configuration resource or,
 * without one, with the console alone. distributeLog tests the record against the disabled
 * patterns and then against each destination's criteria. _destinations and _criteria are parallel
 * lists: entry i of one belongs to entry i of the other, so a change to one must be made to both.
 * The destination registry, the default center and each center's lists have separate mutexes.
 */
#include "foundation/TQLogCenter.h"

#include <algorithm>
#include <map>

#include "foundation/Bundle.h"
#include "foundation/Console.h"
#include "foundation/PlistSerialization.h"
#include "foundation/TQException.h"
#include "foundation/TQUserDefaults.h"

namespace tq {

namespace {

class ConsoleDestination : public TQLogDestination {
 public:
  // The name by which a configuration asks for the console; it is not the name of the C++ class.
  std::string className() const override { return "TQLogDestinationDefault"; }
  void handleLog(const TQLog& record) override { Console::log(record.message()); }
};

struct DestinationRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TQLogDestination>> byName;
};
DestinationRegistry& destinationRegistry() {
  static DestinationRegistry r;
  return r;
}

std::mutex& centerMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<TQLogCenter>& sharedCenter() {
  static std::shared_ptr<TQLogCenter> c;
  return c;
}

// Criteria hold PlistValues, so the record's strings are wrapped to be comparable with them.
PlistValue::Dictionary toDictionary(const std::map<std::string, std::string>& m) {
  PlistValue::Dictionary d;
  for (const auto& [k, v] : m) d[k] = PlistValue(v);
  return d;
}

}  // namespace

void TQLogDestination::registerDestination(const std::shared_ptr<TQLogDestination>& destination) {
  auto& r = destinationRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  // A second destination with the same name replaces the first for later lookups; centers that
  // already hold the first keep it.
  r.byName[destination->className()] = destination;
}

std::shared_ptr<TQLogDestination> TQLogDestination::destinationNamed(const std::string& className) {
  // Called for its side effect of registering the console, so that its name can be found. It locks
  // the registry's mutex, which is not recursive, and so must run before the guard below.
  defaultDestination();
  auto& r = destinationRegistry();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.byName.find(className);
  return it == r.byName.end() ? nullptr : it->second;
}

std::shared_ptr<TQLogDestination> TQLogDestination::defaultDestination() {
  // The lambda runs once, even when several threads arrive together, so each call returns the same
  // object; hasDestination compares pointers and relies on that.
  static std::shared_ptr<TQLogDestination> console = [] {
    auto c = std::make_shared<ConsoleDestination>();
    auto& r = destinationRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.byName[c->className()] = c;
    return c;
  }();
  return console;
}

// True when b has each entry of a with an equal value; b may have more. {TQLogCriticality:
// "Error"} thus matches errors of any classification, and an empty a matches every dictionary, but
// a null b matches nothing.
bool isSubsetOfDictionary(const PlistValue::Dictionary& a, const PlistValue::Dictionary* b) {
  if (!b) return false;
  for (const auto& [k, v] : a) {
    auto it = b->find(k);
    if (it == b->end() || !(it->second == v)) return false;
  }
  return true;
}

// Looks at the keys only, not their values; an empty list gives true.
bool containsKeys(const PlistValue::Dictionary& d, const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (!d.count(k)) return false;
  return true;
}

TQLogCenter::TQLogCenter() = default;

std::shared_ptr<TQLogCenter> TQLogCenter::defaultCenter() {
  {
    std::lock_guard<std::mutex> g(centerMutex());
    if (sharedCenter()) return sharedCenter();
  }
  // Built outside the lock: reading the configuration may itself report.
  std::shared_ptr<TQLogCenter> made;
  if (auto path = Bundle::mainBundle()->pathForResource("Logging", "directives")) made = initWithContentsOfFile(*path);
  if (!made) made = std::make_shared<TQLogCenter>();
  if (!made->hasDestination(TQLogDestination::defaultDestination()))
    made->addDestination(TQLogDestination::defaultDestination());
  std::lock_guard<std::mutex> g(centerMutex());
  // Another thread, or a report made while the configuration was read, may have stored a center
  // meanwhile. That one is kept and this one dropped, so that callers share a single center.
  if (!sharedCenter()) sharedCenter() = made;
  return sharedCenter();
}

void TQLogCenter::setDefaultCenter(std::shared_ptr<TQLogCenter> center) {
  std::lock_guard<std::mutex> g(centerMutex());
  // After a null center is set, the next defaultCenter call builds a new one.
  sharedCenter() = std::move(center);
}

// A file that cannot be read as a dictionary gives null, and defaultCenter falls back to a plain
// center; a readable one with inconsistent entries raises instead.
std::shared_ptr<TQLogCenter> TQLogCenter::initWithContentsOfFile(const std::string& path) {
  auto file = PlistSerialization::readFile(path);
  if (!file || !file->isDictionary()) return nullptr;
  auto center = std::make_shared<TQLogCenter>();
  PlistValue::Dictionary config = file->dictionary();
  if (!config.count("TQLogsEnabled")) config["TQLogsEnabled"] = PlistValue("YES");
  auto& defaults = TQUserDefaults::standardUserDefaults();
  // The settings below are read back from the user defaults and not from config, so what the
  // defaults answer is what counts.
  defaults.registerDefaults(config);

  auto criteria = defaults.arrayForKey("TQLogCriteria");
  auto destinations = defaults.arrayForKey("TQLogDestinations");
  auto disabled = defaults.arrayForKey("TQDisabledLogs");
  // No other thread can see this center yet, so its fields are filled without _mutex.
  center->_enabled = defaults.boolForKey("TQLogsEnabled");

  // A missing list counts as empty: having neither is accepted, while two destinations with one
  // criteria entry raise.
  size_t nCriteria = criteria ? criteria->size() : 0, nDest = destinations ? destinations->size() : 0;
  if (nCriteria != nDest)
    TQException::raise(kInternalInconsistencyException, "%s",
                       "Number of logging destinations does not match the number of criteria entries.  Each "
                       "destination must have a logging criteria.");
  // An entry that is not a dictionary becomes an empty one, which matches every record. Skipping
  // it would shift the later criteria to the wrong destinations.
  if (criteria)
    for (const auto& c : *criteria) center->_criteria.push_back(c.isDictionary() ? c.dictionary() : PlistValue::Dictionary{});
  if (destinations) {
    for (const auto& d : *destinations) {
      std::string name = d.isString() ? d.string() : d.description();
      auto dest = TQLogDestination::destinationNamed(name);
      // A destination must be registered before the configuration that names it is read.
      if (!dest) TQException::raise(kInternalInconsistencyException, "Cannot find log destination class: %s", name.c_str());
      center->_destinations.push_back(dest);
    }
  }
  // Here a malformed entry can be skipped, as no other list runs parallel to this one.
  if (disabled)
    for (const auto& d : *disabled)
      if (d.isDictionary()) center->_disabled.push_back(d.dictionary());
  return center;
}

void TQLogCenter::addDestination(const std::shared_ptr<TQLogDestination>& d) { addDestinationForKeys(d, {}); }

void TQLogCenter::addDestinationForKeys(const std::shared_ptr<TQLogDestination>& d,
                                        const PlistValue::Dictionary& criteria) {
  std::lock_guard<std::mutex> g(_mutex);
  _destinations.push_back(d);
  _criteria.push_back(criteria);
}

void TQLogCenter::removeDestination(const std::shared_ptr<TQLogDestination>& d) {
  std::lock_guard<std::mutex> g(_mutex);
  // Runs from the end so that an erase does not shift entries still to be visited; every
  // occurrence goes, together with its criteria.
  for (size_t i = _destinations.size(); i-- > 0;)
    if (_destinations[i] == d) {
      _destinations.erase(_destinations.begin() + static_cast<long>(i));
      _criteria.erase(_criteria.begin() + static_cast<long>(i));
    }
}

void TQLogCenter::removeDestinationForKeys(const std::shared_ptr<TQLogDestination>& d,
                                           const PlistValue::Dictionary& criteria) {
  std::lock_guard<std::mutex> g(_mutex);
  // The same destination under different criteria stays.
  for (size_t i = _destinations.size(); i-- > 0;)
    if (_destinations[i] == d && _criteria[i] == criteria) {
      _destinations.erase(_destinations.begin() + static_cast<long>(i));
      _criteria.erase(_criteria.begin() + static_cast<long>(i));
    }
}

bool TQLogCenter::hasDestination(const std::shared_ptr<TQLogDestination>& d) const {
  std::lock_guard<std::mutex> g(_mutex);
  for (const auto& x : _destinations)
    if (x == d) return true;
  return false;
}

void TQLogCenter::setLoggingEnabled(bool enabled) {
  std::lock_guard<std::mutex> g(_mutex);
  _enabled = enabled;
}

bool TQLogCenter::isLoggingEnabled() const {
  std::lock_guard<std::mutex> g(_mutex);
  return _enabled;
}

void TQLogCenter::setLoggingEnabledForKeys(bool enabled, const PlistValue::Dictionary& keys) {
  std::lock_guard<std::mutex> g(_mutex);
  // Patterns are compared whole: enabling {TQLogCriticality: "Error"} does not lift an entry that
  // also names a classification.
  auto it = std::find(_disabled.begin(), _disabled.end(), keys);
  if (!enabled && it == _disabled.end()) _disabled.push_back(keys);
  if (enabled && it != _disabled.end()) _disabled.erase(it);
}

// Consults the disabled patterns only, not the general switch in _enabled.
bool TQLogCenter::isLoggingEnabledForKeys(const PlistValue::Dictionary& userInfo) const {
  std::lock_guard<std::mutex> g(_mutex);
  for (const auto& d : _disabled)
    if (isSubsetOfDictionary(d, &userInfo)) return false;
  return true;
}

void TQLogCenter::distributeLog(const TQLog& record) {
  PlistValue::Dictionary info = toDictionary(record.userInfo());
  std::vector<std::shared_ptr<TQLogDestination>> targets;
  {
    std::lock_guard<std::mutex> g(_mutex);
    if (!_enabled) return;
    for (const auto& d : _disabled)
      if (isSubsetOfDictionary(d, &info)) return;
    // A destination listed twice gets the record twice when both its criteria match.
    for (size_t i = 0; i < _criteria.size(); ++i)
      if (isSubsetOfDictionary(_criteria[i], &info)) targets.push_back(_destinations[i]);
  }
  // Called after _mutex is released, so that a handler may itself log or change the center without
  // deadlock. The pointers in targets keep a destination alive even if it is removed meanwhile.
  for (const auto& t : targets) t->handleLog(record);
}

std::string TQLogCenter::description() const {
  std::lock_guard<std::mutex> g(_mutex);
  PlistValue::Dictionary d;
  PlistValue::Array criteria, disabled, names;
  for (const auto& c : _criteria) criteria.push_back(PlistValue(c));
  for (const auto& c : _disabled) disabled.push_back(PlistValue(c));
  // className runs with _mutex held, so an implementation must not call back into this center.
  for (const auto& c : _destinations) names.push_back(PlistValue(c->className()));
  d["TQLogCriteria"] = PlistValue(criteria);
  d["TQDisabledLogs"] = PlistValue(disabled);
  d["TQLogsEnabled"] = PlistValue(_enabled ? "YES" : "NO");
  d["TQLogDestinations"] = PlistValue(names);
  return PlistValue(d).description();
}

// TQLog's, defined beside the center it hands the record to, so that the
// record does not include the center.
void TQLog::report(const char* criticality, const std::string& classification, const char* file, int line,
                   const std::string& text) {
  TQLog record(criticality, classification, formMessage(criticality, file, line, text));
  // The returned shared pointer lives until the call ends, so a setDefaultCenter in another thread
  // cannot destroy the center in use.
  TQLogCenter::defaultCenter()->distributeLog(record);
}

}  // namespace tq
