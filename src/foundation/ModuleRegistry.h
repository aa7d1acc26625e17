// Modules compiled into the program and registered by name: what a loadable
// bundle's principal class is elsewhere. A module may offer an activation
// routine (the TQActivation interface). Registration happens from static
// initialisers in the module's own source file.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tq {

struct ModuleClass {
  std::string name;
  // Empty when the module does not conform to TQActivation.
  std::function<void()> activate;
};

class ModuleRegistry {
 public:
  static void registerModule(const std::string& bundleFileName, ModuleClass module);
  static void unregisterModule(const std::string& bundleFileName);
  static const ModuleClass* moduleForBundle(const std::string& bundleFileName);
  static const ModuleClass* moduleNamed(const std::string& className);
  // Forgets every registration (a test program between its tests). The
  // entries stay allocated, so a bundle that looked one up keeps a valid
  // pointer.
  static void reset();
};

// Place at namespace scope in a module's source file.
struct ModuleRegistration {
  ModuleRegistration(const std::string& bundleFileName, ModuleClass module) {
    ModuleRegistry::registerModule(bundleFileName, std::move(module));
  }
};

}  // namespace tq
