// User defaults: named domains of settings searched in order. The argument
// domain holds the command line's "-Key value" pairs; persistent domains (the
// application's, the global one) are property-list files under the user's
// home, written atomically by synchronize; volatile domains (the registration
// domain among them) live in memory. Every operation takes one recursive lock,
// so the object may be shared between threads and calls may nest.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"

namespace tq {

class UserDefaults {
 public:
  static constexpr const char* kArgumentDomain = "NSArgumentDomain";
  static constexpr const char* kGlobalDomain = "NSGlobalDomain";
  static constexpr const char* kRegistrationDomain = "NSRegistrationDomain";

  // appName names the application's persistent domain.
  explicit UserDefaults(std::string appName);
  virtual ~UserDefaults() = default;

  const std::string& applicationName() const { return _appName; }

  // Fills the argument domain from "-Key value" pairs. A value that reads as
  // a property list array or dictionary ("(a, b)") is stored as one.
  void setArguments(const std::vector<std::string>& args);

  std::optional<PlistValue> objectForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<PlistValue::Array> arrayForKey(const std::string& key) const;
  std::optional<PlistValue::Dictionary> dictionaryForKey(const std::string& key) const;
  std::optional<std::string> dataForKey(const std::string& key) const;
  std::optional<std::vector<std::string>> stringArrayForKey(const std::string& key) const;
  long long integerForKey(const std::string& key) const;
  double floatForKey(const std::string& key) const;
  // True for "YES" or "ON" in any case, or exactly "1".
  bool boolForKey(const std::string& key) const;

  // These act on the application's persistent domain.
  void setObject(const PlistValue& value, const std::string& key);
  void setInteger(long long value, const std::string& key);
  void setFloat(double value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  std::vector<std::string> searchList() const;
  void setSearchList(std::vector<std::string> list);

  // Merges entries into the registration domain.
  void registerDefaults(const PlistValue::Dictionary& entries);
  // Every key visible through the search list, with the value that wins.
  PlistValue::Dictionary dictionaryRepresentation() const;

  std::vector<std::string> volatileDomainNames() const;
  std::optional<PlistValue::Dictionary> volatileDomainForName(const std::string& name) const;
  void setVolatileDomain(const PlistValue::Dictionary& domain, const std::string& name);
  void removeVolatileDomainForName(const std::string& name);

  std::vector<std::string> persistentDomainNames() const;
  std::optional<PlistValue::Dictionary> persistentDomainForName(const std::string& name) const;
  void setPersistentDomain(const PlistValue::Dictionary& domain, const std::string& name);
  void removePersistentDomainForName(const std::string& name);

  // Writes changed persistent domains; false plus the reason on failure.
  bool synchronize(std::string* reason = nullptr);

  // Where a persistent domain is stored.
  static std::string persistentDomainPath(const std::string& name);

  static bool readBool(const std::string& value);

 protected:
  mutable std::recursive_mutex _lock;

 private:
  const PlistValue::Dictionary* domainLocked(const std::string& name) const;
  void loadPersistentLocked(const std::string& name) const;

  std::string _appName;
  std::vector<std::string> _searchList;
  std::map<std::string, PlistValue::Dictionary> _volatile;
  mutable std::map<std::string, PlistValue::Dictionary> _persistent;
  mutable std::set<std::string> _loaded;
  std::set<std::string> _dirty;
};

}  // namespace tq
