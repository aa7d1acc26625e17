/*
 * Keeps an editable copy of the settings as text, keyed by control. Edits stay in that copy until
 * save() stores each control's value and then writes the defaults once; displaying again
 * overwrites them.
 */
#include "app/PreferencePanel.h"

#include "foundation/TQDefaultsHandler.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox {

const PreferencePanel::Control* PreferencePanel::control(const std::string& key) const {
  for (const auto& c : _controls)
    if (c.key == key) return &c;
  return nullptr;
}

std::string PreferencePanel::value(const std::string& key) const {
  auto it = _values.find(key);
  return it == _values.end() ? std::string() : it->second;
}

bool PreferencePanel::boolValue(const std::string& key) const { return tq::UserDefaults::readBool(value(key)); }

void PreferencePanel::setValue(const std::string& key, const std::string& value) {
  auto it = _values.find(key);
  // Setting the value already held does not mark the panel edited.
  if (it != _values.end() && it->second == value) return;
  _values[key] = value;
  _edited = true;
}

bool PreferencePanel::isEnabled(const std::string& key) const {
  const Control* c = control(key);
  // An unknown key, or a control with no switch named, counts as enabled.
  return !c || c->enabledBy.empty() || boolValue(c->enabledBy);
}

std::string PreferencePanel::setting(const std::string& key) {
  return tq::TQDefaultsHandler::mainHandler().defaultValue(key).value_or("");
}

void PreferencePanel::store(const std::string& key, const std::string& value) {
  tq::TQDefaultsHandler::mainHandler().setDefaultWithValue(key, value);
}

void PreferencePanel::displayPreferences() {
  for (const auto& c : _controls) {
    std::string v = setting(c.key);
    if (v.empty()) v = c.fallback;
    // Switches are reduced to the two spellings here and again in save(), so other texts that
    // readBool accepts are not carried along.
    if (c.kind == Kind::Switch) v = tq::UserDefaults::readBool(v) ? "YES" : "NO";
    // Uses show() rather than setValue(), since loading is not an edit.
    show(c.key, v);
  }
  markSaved();
}

bool PreferencePanel::save(std::string*) {
  for (const auto& c : _controls) {
    std::string v = value(c.key);
    if (c.kind == Kind::Switch) v = boolValue(c.key) ? "YES" : "NO";
    store(c.key, v);
  }
  tq::TQDefaultsHandler::mainHandler().writeDefaults();
  markSaved();
  return true;
}

}  // namespace mirabox
