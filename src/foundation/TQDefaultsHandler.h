// Registers tables of built-in values, reads settings as text, Boolean,
// integer, float, colour or font, and keeps changes made in the preference
// panels pending until they are written. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TQUserDefaults.h"

namespace tq {

// Holds the pending edits and the name of the domain they are written to; the values themselves
// live in TQUserDefaults, which the main handler shares with any other instance.
class TQDefaultsHandler {
 public:
  using Table = std::vector<std::pair<std::string, std::string>>;

  // Created on first use and not yet initialised; one of the init methods must run before edits
  // are written, so that the domain has a name.
  static TQDefaultsHandler& mainHandler();

  // Registers no values but still marks the handler initialised and takes the process name as
  // domain.
  void init() { initWithDefaultsOwner({}, ""); }
  void initWithDefaults(const Table& table) { initWithDefaultsOwner(table, ""); }
  // An empty owner means the process name.
  void initWithDefaultsOwner(const Table& table, const std::string& owner);

  std::optional<std::string> defaultValue(const std::string& key) const;  // default:
  // The static readers have no access to pending edits.
  static std::optional<std::string> classDefault(const std::string& key);
  static std::optional<std::string> classDefaultApplication(const std::string& key, const std::string& application);

  bool defaultBOOL(const std::string& key) const;
  long long defaultInt(const std::string& key) const;
  double defaultFloat(const std::string& key) const;
  std::optional<TQColor> defaultColor(const std::string& key) const;
  std::optional<TQFont> defaultFont(const std::string& key) const;

  bool defaultIsEqual(const std::string& key, const std::string& value, bool caseSensitive = true) const;
  bool defaultBOOLIsEqual(const std::string& key, bool value) const;
  bool defaultIntIsEqual(const std::string& key, long long value) const;
  bool defaultFloatIsEqual(const std::string& key, double value) const;

  // The typed setters below all turn their value into text and end here.
  void setDefaultWithValue(const std::string& key, const std::string& value);
  void setDefaultBOOLWithValue(const std::string& key, bool value);
  void setDefaultIntWithValue(const std::string& key, long long value);
  void setDefaultFloatWithValue(const std::string& key, double value);
  void setDefaultColorWithValue(const std::string& key, const TQColor& value);
  void setDefaultFontWithValue(const std::string& key, const TQFont& value);

  void writeDefaults();
  void writeDefault(const std::string& key);
  void removeDefault(const std::string& key);

  const std::string& programName() const { return _programName; }
  // Redirects later writeDefaults calls to another domain; pending edits are kept and go there.
  void setProgramName(std::string name) { _programName = std::move(name); }
  bool isInitialized() const { return _initialized; }
  const std::map<std::string, std::string>& pendingChanges() const { return _modified; }

  // Forgets everything (tests).
  void reset();

 private:
  bool _initialized = false;
  // Built-in pairs gathered from every registered table.
  std::map<std::string, std::string> _defaultList;
  // Edits not yet stored, by key; defaultValue consults them first.
  std::map<std::string, std::string> _modified;
  // Persistent domain that writeDefaults replaces.
  std::string _programName;
};

}  // namespace tq
