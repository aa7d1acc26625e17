// The preferences window's behaviour: the panels compiled into the program,
// registered by class name (no code is loaded from files), listed in the
// order of the "TQBuiltInPreferences" directive of the main bundle's
// "DynamicLoading" directives (the built-in order when there is none), one
// shown at a time. Each panel is made when it is first shown and kept.
// Switching panels first saves the current one when it was edited; a panel
// that cannot save is reported through the alert service and the switch
// goes on. The window (ui/PreferencesWindow) is a thin view of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PreferencePanel.h"

namespace mirabox {

class PreferencesController {
 public:
  using Factory = std::function<std::unique_ptr<PreferencePanel>()>;

  // A panel class, by name; the built-in ones are registered on first use.
  static void registerPanelClass(const std::string& name, Factory factory);
  static bool isPanelClassRegistered(const std::string& name);
  // The classes of the pop-up, in order; names that are no panel class are
  // logged ("Class %@ not found in executable image") and left out.
  static std::vector<std::string> panelClassNames();

  PreferencesController();

  size_t count() const { return _classNames.size(); }
  const std::vector<std::string>& titles() const { return _titles; }
  std::optional<size_t> indexOfClass(const std::string& className) const;
  std::optional<size_t> indexOfTitle(const std::string& title) const;
  // instanceForTitle: the panel, made and displayed on first use.
  PreferencePanel& panelAtIndex(size_t index);

  size_t currentIndex() const { return _current; }
  PreferencePanel& currentPanel() { return panelAtIndex(_current); }
  // switchInspector: saves the current panel when edited, then shows the
  // other one with its stored values.
  PreferencePanel& switchToIndex(size_t index);
  // save: / revert: of the current panel. A failed save is reported with
  // logError and answers false.
  bool save();
  void revert();

  // Called after every save that stored something (the desktop shows the
  // current message again, so the header choices show at once).
  void setSavedHandler(std::function<void()> handler) { _saved = std::move(handler); }

 private:
  std::vector<std::string> _classNames, _titles;
  std::map<size_t, std::unique_ptr<PreferencePanel>> _instances;
  size_t _current = 0;
  std::function<void()> _saved;
};

}  // namespace mirabox
