// A bundle: a directory of resources (directives, string tables, images)
// with, optionally, a principal class. Code is never loaded at run time: a
// bundle's principal class is a module compiled into the program and
// registered under the bundle's file name (see ModuleRegistry). The main
// bundle is the application's own resource directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <map>

#include "foundation/ModuleRegistry.h"
#include "foundation/PlistValue.h"

namespace tq {

class Bundle : public std::enable_shared_from_this<Bundle> {
 public:
  // Posts TQBundleWillInitializeNotification (sender: the path string's
  // identity is not stable, so the sender is null and the path is in the user
  // info under "TQBundlePath") and, on success, TQBundleDidInitializeNotification.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

  // The application's resources: $MIRABOX_RESOURCES, else share/mirabox
  // beside the program, else the source tree's resources folder.
  static std::shared_ptr<Bundle> mainBundle();
  static void setMainBundlePath(const std::string& path);  // tests

  const std::string& bundlePath() const { return _path; }
  // The last path component, extension included ("MIME.filter").
  std::string fileName() const;
  const std::string& resourcePath() const { return _path; }

  // resourcePath/name.type when it exists.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;
  // A resource of type "directives" read as a dictionary; nothing when absent
  // or unreadable (*unreadablePath set when it exists but cannot be read).
  std::optional<PlistValue> directives(const std::string& name, std::string* unreadablePath = nullptr) const;

  // The string of a table ("Localizable" when empty) or nothing.
  std::optional<std::string> stringForKey(const std::string& key, const std::string& table) const;

  // The module registered for this bundle; requesting it runs the resource
  // loader's dependency step and registers the bundle's Defaults (see
  // TQResourceLoader). Nothing when there is none or a dependency failed.
  // (This and the two functions over all bundles are defined in
  // TQResourceLoader.cpp, beside the list of loaded bundles.)
  const ModuleClass* principalClass();

  // The first path found over the main bundle and every loaded bundle.
  static std::optional<std::string> pathForResourceInAllBundles(const std::string& name, const std::string& type);
  // localizedStringForKey:value:table: over the main bundle, then the others:
  // a key found nowhere comes back in upper case.
  static std::string localizedString(const std::string& key, const std::string& table = "");

 private:
  explicit Bundle(std::string path) : _path(std::move(path)) {}
  std::string _path;
  mutable std::map<std::string, std::optional<PlistValue>> _tables;
  bool _principalRequested = false;
  const ModuleClass* _principal = nullptr;
};

// Shorthand used throughout for user-facing texts (the English text is the key).
std::string localized(const std::string& english);

}  // namespace tq
