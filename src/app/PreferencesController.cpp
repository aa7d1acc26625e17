/*
 * Keeps a process-wide table of panel factories behind one mutex and builds the preference panels
 * from it by class name. The constructor fixes the class names and a parallel list of titles;
 * after that a panel is addressed by its index, the key shared by _classNames, _titles and
 * _instances. panelAtIndex fills _instances as panels are needed, and save and revert reach the
 * current panel through it. Classes have to be registered before a controller is constructed,
 * since a later registration does not reach a list already built.
 */
#include "app/PreferencesController.h"

#include <mutex>

#include "app/GeneralPreferences.h"
#include "app/HeaderDetailPreferences.h"
#include "app/IncomingPreferences.h"
#include "app/OutgoingPreferences.h"
#include "app/QuotingPreferences.h"
#include "foundation/Bundle.h"
#include "foundation/ErrorHandler.h"
#include "foundation/PlistSerialization.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"

namespace mirabox {

namespace {

constexpr const char* kBuiltInOrder[] = {"GeneralPreferences", "QuotingPreferences", "OutgoingPreferences",
                                         "IncomingPreferences", "HeaderDetailPreferences"};

struct Registry {
  std::mutex lock;
  std::map<std::string, PreferencesController::Factory> classes;
};

// The panels compiled into the program, named here so that no static
// library can leave one out.
Registry& registry() {
  // Initialised once even with several threads, as a function-local static is, and never deleted,
  // so the table can still be used while other static objects are being destroyed.
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->classes["GeneralPreferences"] = [] { return std::make_unique<GeneralPreferences>(); };
    reg->classes["QuotingPreferences"] = [] { return std::make_unique<QuotingPreferences>(); };
    reg->classes["OutgoingPreferences"] = [] { return std::make_unique<OutgoingPreferences>(); };
    reg->classes["IncomingPreferences"] = [] { return std::make_unique<IncomingPreferences>(); };
    reg->classes["HeaderDetailPreferences"] = [] { return std::make_unique<HeaderDetailPreferences>(); };
    return reg;
  }();
  return *r;
}

std::unique_ptr<PreferencePanel> make(const std::string& name) {
  // The factory is copied out and called after the lock is released. std::mutex is not recursive,
  // so a factory that itself called registerPanelClass under the lock would block on it.
  PreferencesController::Factory factory;
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    auto it = registry().classes.find(name);
    if (it != registry().classes.end()) factory = it->second;
  }
  return factory ? factory() : nullptr;
}

}  // namespace

void PreferencesController::registerPanelClass(const std::string& name, Factory factory) {
  std::lock_guard<std::mutex> guard(registry().lock);
  // A name registered twice keeps the later factory, so a built-in panel can be replaced.
  registry().classes[name] = std::move(factory);
}

bool PreferencesController::isPanelClassRegistered(const std::string& name) {
  std::lock_guard<std::mutex> guard(registry().lock);
  return registry().classes.count(name) != 0;
}

std::vector<std::string> PreferencesController::panelClassNames() {
  std::vector<std::string> wanted;
  auto directives = tq::Bundle::mainBundle()->directives("DynamicLoading");
  if (directives && directives->isDictionary()) {
    auto it = directives->dictionary().find("TQBuiltInPreferences");
    if (it != directives->dictionary().end()) {
      // A directive of the wrong type raises, while elements that are not strings are passed over;
      // an array that yields no string falls back to the built-in order below.
      if (!it->second.isArray())
        tq::TQException::raise(tq::kInternalInconsistencyException,
                               "Object returned for TQBuiltInPreferences is not an NSArray: %s",
                               tq::PlistSerialization::write(it->second).c_str());
      for (const auto& v : it->second.array())
        if (v.isString()) wanted.push_back(v.string());
    }
  }
  if (wanted.empty()) wanted.assign(std::begin(kBuiltInOrder), std::end(kBuiltInOrder));
  std::vector<std::string> names;
  for (const auto& name : wanted) {
    if (isPanelClassRegistered(name)) {
      names.push_back(name);
      continue;
    }
    TQ_LOG_ERROR("TQPreferencesController", "Class %s not found in executable image", name.c_str());
  }
  return names;
}

PreferencesController::PreferencesController() : _classNames(panelClassNames()) {
  for (const auto& name : _classNames) {
    // This panel serves only to give its title and is dropped at the end of the pass; panelAtIndex
    // makes the one that is kept. If none can be made, the class name stands in, so both lists
    // stay the same length.
    auto panel = make(name);
    _titles.push_back(panel ? panel->title() : name);
  }
}

std::optional<size_t> PreferencesController::indexOfClass(const std::string& className) const {
  for (size_t i = 0; i < _classNames.size(); ++i)
    if (_classNames[i] == className) return i;
  return std::nullopt;
}

std::optional<size_t> PreferencesController::indexOfTitle(const std::string& title) const {
  for (size_t i = 0; i < _titles.size(); ++i)
    if (_titles[i] == title) return i;
  return std::nullopt;
}

PreferencePanel& PreferencesController::panelAtIndex(size_t index) {
  if (index >= _classNames.size())
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", "TQPreferencesController",
                           "displayInspectorAtIndex:", index, _classNames.size());
  auto& slot = _instances[index];
  if (!slot) {
    slot = make(_classNames[index]);
    if (!slot)
      tq::TQException::raise(tq::kInternalInconsistencyException, "Class %s not found in executable image",
                             _classNames[index].c_str());
    slot->displayPreferences();
  }
  return *slot;
}

PreferencePanel& PreferencesController::switchToIndex(size_t index) {
  if (index != _current && _instances.count(_current) && _instances[_current]->isEdited()) save();
  PreferencePanel& panel = panelAtIndex(index);
  // Set only after panelAtIndex has returned, so an index out of range raises and leaves the
  // current panel as it was.
  _current = index;
  panel.displayPreferences();
  return panel;
}

bool PreferencesController::save() {
  std::string error;
  bool saved = false;
  // A std::exception from the panel becomes error text, so a caller such as switchToIndex sees
  // just a false result.
  try {
    saved = currentPanel().save(&error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!saved) tq::ErrorHandler::mainHandler().logError(error.empty() ? "The preferences could not be saved." : error);
  if (_saved) _saved();
  return saved;
}

void PreferencesController::revert() { currentPanel().revert(); }

}  // namespace mirabox
