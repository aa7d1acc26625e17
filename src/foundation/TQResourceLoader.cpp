/*
 * Keeps one process-wide registry of bundles and drives what loading a bundle sets off. A bundle
 * found by name or path is recorded, and its menu items are added at once or, until
 * applicationWillFinishLaunching has run, queued for it. Asking a bundle for its principalClass
 * loads its dependencies first, which in turn asks other bundles for theirs, so the loader and
 * Bundle call each other recursively. Directives are cached per bundle, and deallocResources
 * empties the registry so that the next use seeds it afresh.
 */
#include "foundation/TQResourceLoader.h"

#include <map>
#include <mutex>
#include <set>

#include "foundation/FileManager.h"
#include "foundation/MenuModel.h"
#include "foundation/ModuleRegistry.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace tq {

namespace {

// Read and changed only while loaderMutex() is held. The Bundle pointers used as keys compare by
// address and do not own the bundle.
struct LoaderState {
  bool initialized = false;
  std::map<std::string, std::shared_ptr<Bundle>> loaded;  // by file name
  std::vector<std::shared_ptr<Bundle>> loadOrder;
  std::vector<std::string> searchPaths;
  // A bundle enters this set only after its dependencies loaded, so a failed attempt is tried
  // again on the next call.
  std::set<Bundle*> dependenciesLoaded;
  std::set<Bundle*> dependenciesInProgress;
  // A stored nullopt means the bundle was asked and gave no directives; a missing entry means it
  // was not asked yet.
  std::map<Bundle*, std::optional<PlistValue>> dynamicDirectives;
  std::map<Bundle*, std::optional<PlistValue>> menuDirectives;
  std::vector<std::shared_ptr<Bundle>> deferredMenus;
  bool launched = false;
};

// Recursive because the loader re-enters itself on one thread: bundleWithName calls
// loadResourceWithPath, and loading dependencies reaches loadDependenciesWithBundle again through
// principalClass.
std::recursive_mutex& loaderMutex() {
  static std::recursive_mutex m;
  return m;
}

// The caller must hold loaderMutex(). The first use seeds the search paths and queues the main
// bundle's menus ahead of those of loaded bundles; deallocResources clears the flag, so the use
// after it seeds again.
LoaderState& state() {
  static LoaderState s;
  if (!s.initialized) {
    s.initialized = true;
    std::string home = ProcessInfo::homeDirectory();
    // The user's own library folder first, then the application's.
    s.searchPaths.push_back(appendPathComponent(home, ".local/share/" + ProcessInfo::processName()));
    s.searchPaths.push_back(Bundle::mainBundle()->resourcePath());
    s.deferredMenus.push_back(Bundle::mainBundle());
  }
  return s;
}

// Enters the bundle before its menus are handled, so a lookup by name made meanwhile finds it
// instead of loading it twice.
std::shared_ptr<Bundle> recordBundle(LoaderState& st, const std::shared_ptr<Bundle>& b) {
  st.loaded[b->fileName()] = b;
  st.loadOrder.push_back(b);
  if (st.launched)
    TQResourceLoader::loadMenusWithBundle(b);
  else
    st.deferredMenus.push_back(b);
  return b;
}

}  // namespace

std::vector<std::string> TQResourceLoader::searchPaths() {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  return state().searchPaths;
}

// state() seeds the defaults before they are replaced here, so a later call does not bring them
// back unless deallocResources ran.
void TQResourceLoader::setSearchPaths(const std::vector<std::string>& paths) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  state().searchPaths = paths;
}

// The last path component alone identifies a bundle: once one is recorded as X.bundle, asking for
// /b/X.bundle returns it, whatever directory it came from. Returns null when no bundle can be made
// from the path.
std::shared_ptr<Bundle> TQResourceLoader::loadResourceWithPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  auto& st = state();
  std::string name = lastPathComponent(path);
  auto it = st.loaded.find(name);
  if (it != st.loaded.end()) return it->second;
  auto b = Bundle::bundleWithPath(path);
  if (!b) return nullptr;
  return recordBundle(st, b);
}

std::shared_ptr<Bundle> TQResourceLoader::bundleWithName(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  auto& st = state();
  // The main bundle is tested apart because seeding does not enter it in the loaded map.
  if (Bundle::mainBundle()->fileName() == fileName) return Bundle::mainBundle();
  auto it = st.loaded.find(fileName);
  if (it != st.loaded.end()) return it->second;
  for (const auto& dir : st.searchPaths) {
    std::string path = appendPathComponent(dir, fileName);
    bool isDir = false;
    // The first search path holding a directory of this name decides; if no bundle can be made
    // from it, later paths are not tried.
    if (FileManager::fileExists(path, &isDir) && isDir) return loadResourceWithPath(path);
  }
  return nullptr;
}

std::vector<std::shared_ptr<Bundle>> TQResourceLoader::loadResourcesWithPathExtension(const std::string& directory,
                                                                                      const std::string& extension) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  std::vector<std::shared_ptr<Bundle>> fresh;
  auto names = FileManager::directoryContents(directory);
  if (!names) return fresh;
  for (const auto& name : *names) {
    // Bundles already recorded are skipped, so the result holds the new ones only. The extension
    // is compared without its dot, as "bundle" for A.bundle.
    if (pathExtension(name) != extension || state().loaded.count(name)) continue;
    std::string path = appendPathComponent(directory, name);
    auto b = loadResourceWithPath(path);
    if (!b) {
      TQ_LOG_ERROR(kTQFoundationClassification, "Falied to load resource: %s", path.c_str());
      continue;
    }
    fresh.push_back(b);
  }
  return fresh;
}

std::vector<std::shared_ptr<Bundle>> TQResourceLoader::loadResourcesWithExtension(const std::string& extension) {
  std::vector<std::shared_ptr<Bundle>> fresh;
  // searchPaths() returns a copy, so the walk is not disturbed if loading a bundle changes the
  // list.
  for (const auto& dir : searchPaths())
    for (auto& b : loadResourcesWithPathExtension(dir, extension)) fresh.push_back(b);
  return fresh;
}

std::vector<std::shared_ptr<Bundle>> TQResourceLoader::loadedBundles() {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  return state().loadOrder;
}

std::optional<PlistValue> TQResourceLoader::dynamicDirectivesWithBundle(const std::shared_ptr<Bundle>& bundle) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  auto& st = state();
  auto it = st.dynamicDirectives.find(bundle.get());
  if (it != st.dynamicDirectives.end()) return it->second;
  std::string unreadable;
  auto d = bundle->directives("DynamicLoading", &unreadable);
  if (!unreadable.empty())
    TQ_LOG_ERROR(kTQFoundationClassification, "Error loading dynamic loading directives: %s", unreadable.c_str());
  // Nullopt is stored as well, so unreadable directives are logged once and not read again.
  st.dynamicDirectives[bundle.get()] = d;
  return d;
}

// Answers true for a bundle still in progress, which ends cycles: if A needs B and B needs A, the
// inner request for A returns at once, B completes, then A. In such a cycle B can therefore get
// A's module before A's own dependencies are finished.
bool TQResourceLoader::loadDependenciesWithBundle(const std::shared_ptr<Bundle>& bundle) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  auto& st = state();
  if (st.dependenciesLoaded.count(bundle.get())) return true;
  // A bundle already on the way (a dependency cycle) does not start again.
  if (st.dependenciesInProgress.count(bundle.get())) return true;
  st.dependenciesInProgress.insert(bundle.get());
  auto directives = dynamicDirectivesWithBundle(bundle);
  // A bundle without dynamic directives has nothing to wait for and counts as done.
  bool ok = !directives || loadDependenciesWithDirectives(*directives);
  st.dependenciesInProgress.erase(bundle.get());
  if (ok) st.dependenciesLoaded.insert(bundle.get());
  return ok;
}

// Handles all dependencies before the first activation, so an activated module can rely on them.
// The first named entry that fails ends the call with false; bundles loaded up to then stay
// loaded. Entries that are not strings are passed over.
bool TQResourceLoader::loadDependenciesWithDirectives(const PlistValue& directives) {
  if (const PlistValue* deps = directives.find("TQResourceDependencies"); deps && deps->isArray()) {
    for (const auto& entry : deps->array()) {
      if (!entry.isString()) continue;
      const std::string& name = entry.string();
      if (hasPrefix(name, "*.")) {
        // "*.plugin" becomes the extension "plugin". principalClass() is called for its effects,
        // and a null answer from a wildcard match does not fail the directives, unlike a bundle
        // listed by name.
        for (auto& b : loadResourcesWithExtension(name.substr(2))) b->principalClass();
        continue;
      }
      auto b = bundleWithName(name);
      if (!b || !b->principalClass()) {
        TQ_LOG_ERROR(kTQFoundationClassification, "Unable to load resource: %s", name.c_str());
        return false;
      }
    }
  }
  if (const PlistValue* acts = directives.find("TQActivation"); acts && acts->isArray()) {
    for (const auto& entry : acts->array()) {
      if (!entry.isString()) continue;
      const std::string& name = entry.string();
      auto b = bundleWithName(name);
      if (!b) return false;
      const ModuleClass* cls = b->principalClass();
      // A bundle that is found but has no module raises here, while a bundle that is not found
      // only returns false.
      if (!cls) TQException::raise(kInternalInconsistencyException, "No pricipal class in resource: %s", name.c_str());
      if (!cls->activate) {
        TQ_LOG_ERROR(kTQFoundationClassification, "%s", "Class does not conform to TQActivation protocol");
        TQ_LOG_ERROR(kTQFoundationClassification, "Unable to activate resource: %s", name.c_str());
        return false;
      }
      cls->activate();
    }
  }
  return true;
}

std::optional<PlistValue> TQResourceLoader::menuDirectivesWithBundle(const std::shared_ptr<Bundle>& bundle) {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  auto& st = state();
  auto it = st.menuDirectives.find(bundle.get());
  if (it != st.menuDirectives.end()) return it->second;
  std::string unreadable;
  auto d = bundle->directives("Menu", &unreadable);
  if (!unreadable.empty()) TQ_LOG_ERROR("TQResourceLoader", "Invalid menu directives in: %s", unreadable.c_str());
  st.menuDirectives[bundle.get()] = d;
  return d;
}

void TQResourceLoader::loadMenusWithBundle(const std::shared_ptr<Bundle>& bundle) {
  if (auto d = menuDirectivesWithBundle(bundle)) loadMenusWithDirectives(*d);
}

// Adds the plain "Menus" list first, then the list for the running system, whose key is the system
// name followed by "Menus". A list or entry of the wrong type raises; an entry lacking DIRECTIVE
// or SELECTOR is logged and skipped, and the rest still load.
void TQResourceLoader::loadMenusWithDirectives(const PlistValue& directives) {
  std::string systemKey = stringWithFormat("%sMenus", ProcessInfo::operatingSystemName().c_str());
  for (const std::string& key : {std::string("Menus"), systemKey}) {
    const PlistValue* list = directives.find(key);
    if (!list) continue;
    if (!list->isArray())
      TQException::raise(kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "TQResourceLoader",
                         "loadMenusWithDirectives:", "menus are an array", __FILE__, __LINE__);
    for (const auto& directive : list->array()) {
      if (!directive.isDictionary())
        TQException::raise(kInternalInconsistencyException, "[%s %s]: assertion failed: %s, %s:%d", "TQResourceLoader",
                           "loadMenusWithDirectives:", "a menu directive is a dictionary", __FILE__, __LINE__);
      auto path = directive.stringForKey("DIRECTIVE");
      auto selector = directive.stringForKey("SELECTOR");
      if (!path || !selector) {
        TQ_LOG_ERROR("TQResourceLoader", "Invalid directive: %s", directive.description().c_str());
        continue;
      }
      std::string malformed;
      // An item can be refused with no malformed text given; that case is not logged.
      if (!MenuModel::mainMenu().addMenuItem(*path, *selector, directive.stringForKey("KEYEQUIVALENT"), &malformed) &&
          !malformed.empty())
        TQ_LOG_ERROR("TQResourceLoader", "Malformed menu directive: %s", malformed.c_str());
    }
  }
}

void TQResourceLoader::applicationWillFinishLaunching() {
  std::vector<std::shared_ptr<Bundle>> deferred;
  {
    std::lock_guard<std::recursive_mutex> g(loaderMutex());
    auto& st = state();
    // Setting the flag and taking the queue under one lock puts each bundle on one side: queued
    // before and handled below, or recorded later and handled by recordBundle. A second call finds
    // the queue empty.
    st.launched = true;
    deferred.swap(st.deferredMenus);
  }
  for (const auto& b : deferred) loadMenusWithBundle(b);
}

void TQResourceLoader::deallocResources() {
  std::lock_guard<std::recursive_mutex> g(loaderMutex());
  // Resets launched too, so menus of bundles loaded afterwards wait for
  // applicationWillFinishLaunching again.
  state() = LoaderState{};
}

// The parts of Bundle that go through the loader (its dependency step and
// the list of loaded bundles), defined here so that Bundle does not include
// the loader that includes it.

const ModuleClass* Bundle::principalClass() {
  // Posted on every call, even when the module is already known or the dependencies then fail.
  NotificationCenter::defaultCenter().post("TQBundleWillLoadNotification", this);
  if (!TQResourceLoader::loadDependenciesWithBundle(shared_from_this())) return nullptr;
  // The defaults are registered and the module looked up once, defaults first; a null module is
  // remembered too and not looked up again. The dependency step above runs on each call but
  // returns early once it has succeeded.
  if (!_principalRequested) {
    _principalRequested = true;
    if (auto defaults = directives("Defaults"); defaults && defaults->isDictionary())
      TQUserDefaults::standardUserDefaults().registerBundleDefaults(defaults->dictionary());
    _principal = ModuleRegistry::moduleForBundle(fileName());
  }
  if (_principal) NotificationCenter::defaultCenter().post("TQBundleDidLoadNotification", this);
  return _principal;
}

// The main bundle wins over loaded bundles, and among those the one loaded first wins.
std::optional<std::string> Bundle::pathForResourceInAllBundles(const std::string& name, const std::string& type) {
  if (auto p = mainBundle()->pathForResource(name, type)) return p;
  for (const auto& b : TQResourceLoader::loadedBundles())
    if (auto p = b->pathForResource(name, type)) return p;
  return std::nullopt;
}

// Searches in the same order as pathForResourceInAllBundles. A key found nowhere comes back in
// upper case, so "cancel" shows as "CANCEL".
std::string Bundle::localizedString(const std::string& key, const std::string& table) {
  if (auto s = mainBundle()->stringForKey(key, table)) return *s;
  for (const auto& b : TQResourceLoader::loadedBundles())
    if (auto s = b->stringForKey(key, table)) return *s;
  return uppercase(key);
}

}  // namespace tq
