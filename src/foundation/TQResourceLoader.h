// Finds and loads bundles by file name along a list of search paths, loads
// the bundles a bundle depends on and activates modules before its own module
// is used ("DynamicLoading" directives), and adds the menu items that bundles
// declare ("Menu" directives). All state is class-level; main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Bundle.h"
#include "foundation/PlistValue.h"

namespace tq {

class TQResourceLoader {
 public:
  static std::vector<std::string> searchPaths();
  static void setSearchPaths(const std::vector<std::string>& paths);

  static std::shared_ptr<Bundle> loadResourceWithPath(const std::string& path);
  static std::shared_ptr<Bundle> bundleWithName(const std::string& fileName);
  static std::vector<std::shared_ptr<Bundle>> loadResourcesWithExtension(const std::string& extension);
  static std::vector<std::shared_ptr<Bundle>> loadResourcesWithPathExtension(const std::string& directory,
                                                                             const std::string& extension);
  static std::vector<std::shared_ptr<Bundle>> loadedBundles();

  static std::optional<PlistValue> dynamicDirectivesWithBundle(const std::shared_ptr<Bundle>& bundle);
  static bool loadDependenciesWithBundle(const std::shared_ptr<Bundle>& bundle);
  static bool loadDependenciesWithDirectives(const PlistValue& directives);

  static std::optional<PlistValue> menuDirectivesWithBundle(const std::shared_ptr<Bundle>& bundle);
  static void loadMenusWithBundle(const std::shared_ptr<Bundle>& bundle);
  static void loadMenusWithDirectives(const PlistValue& directives);
  // The application has reached will-finish-launching: add deferred menus.
  static void applicationWillFinishLaunching();

  static void deallocResources();
};

}  // namespace tq
