// One panel of the preferences window: a list of controls, each bound to a
// setting, with the values being edited. displayPreferences fills the
// values from the settings, save stores them (through the defaults handler,
// then writeDefaults) and revert shows the stored values again. The window
// (ui/PreferencesWindow) builds its widgets from controls() and reads and
// sets the values; it knows nothing of the settings themselves.
//
// Values are text: a switch is "YES" or "NO", a font "Name 12.0", a choice
// the item's title, a list of paths "a, b", a list of header fields one
// name a line, a colour "0.000000 0.000000 0.000000 1.000000". Panels are compiled in; PreferencesController makes them
// by class name.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace mirabox {

class PreferencePanel {
 public:
  enum class Kind {
    Switch,     // a check box
    Text,       // one line
    Font,       // a font, chosen in the font dialog
    FixedFont,  // the same, fixed-pitch fonts only
    Choice,     // a pop-up of `choices`
    Number,     // a whole number
    PathList,   // paths separated by ","
    FieldList,  // header field names in order, one a line
    Color,      // a colour, "red green blue alpha" from 0 to 1
  };
  struct Control {
    std::string key;  // the setting (or a key of the panel's own)
    std::string label;
    Kind kind = Kind::Text;
    std::vector<std::string> choices = {};  // Choice
    // The control is enabled only while this switch of the panel is on.
    std::string enabledBy = {};
    // Shown when the setting has no value at all.
    std::string fallback = {};
  };

  virtual ~PreferencePanel() = default;

  // preferencePanelTitle: the title in the window's pop-up.
  virtual std::string title() const = 0;
  const std::vector<Control>& controls() const { return _controls; }
  const Control* control(const std::string& key) const;

  std::string value(const std::string& key) const;
  bool boolValue(const std::string& key) const;
  void setValue(const std::string& key, const std::string& value);
  void setBoolValue(const std::string& key, bool on) { setValue(key, on ? "YES" : "NO"); }
  bool isEnabled(const std::string& key) const;
  // Values changed since they were displayed or saved.
  bool isEdited() const { return _edited; }

  // Fills every value from the settings.
  virtual void displayPreferences();
  // Stores every value; false with *error when one cannot be stored (the
  // others are stored all the same).
  virtual bool save(std::string* error);
  void revert() { displayPreferences(); }

 protected:
  void add(Control control) { _controls.push_back(std::move(control)); }
  // The setting as the defaults handler reads it ("" when unset).
  static std::string setting(const std::string& key);
  // Stores one value through the defaults handler (written by save).
  static void store(const std::string& key, const std::string& value);
  // The value as displayed without marking the panel edited.
  void show(const std::string& key, const std::string& value) { _values[key] = value; }
  void markSaved() { _edited = false; }

 private:
  std::vector<Control> _controls;
  std::map<std::string, std::string> _values;
  bool _edited = false;
};

}  // namespace mirabox
