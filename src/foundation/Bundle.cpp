/*
 * Locates resource directories and looks up files, directives and translated strings in them. The
 * main bundle is created on first use and kept until setMainBundlePath empties its slot, while
 * bundleWithPath makes a new object for each successful call. String tables are read on first
 * request and then answered from memory; localized relies on this for the main bundle. One mutex
 * guards the slot, the path override and the cached tables.
 */
#include "foundation/Bundle.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/PlistSerialization.h"
#include "foundation/TQString.h"

#ifndef MIRABOX_RESOURCE_DIR
#define MIRABOX_RESOURCE_DIR "resources"
#endif

namespace tq {

namespace {
// Recursive, so a thread that holds it while a table loads may enter mainBundle or stringForKey
// again without blocking itself.
std::recursive_mutex& bundleMutex() {
  static std::recursive_mutex m;
  return m;
}
std::string& mainBundlePathOverride() {
  static std::string p;
  return p;
}
std::shared_ptr<Bundle>& mainBundleSlot() {
  static std::shared_ptr<Bundle> b;
  return b;
}

std::string executableDirectory() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return deletingLastPathComponent(buf);
}

std::string locateMainBundle() {
  if (!mainBundlePathOverride().empty()) return mainBundlePathOverride();
  if (const char* env = getenv("MIRABOX_RESOURCES"); env && *env) return env;
  std::string installed = standardizePath(executableDirectory() + "/../share/mirabox");
  bool dir = false;
  if (FileManager::fileExists(installed, &dir) && dir) return installed;
  // The last resort is not checked for existence, so mainBundle returns an object even when the
  // directory is absent; its lookups then find nothing.
  return MIRABOX_RESOURCE_DIR;
}
}  // namespace

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  // Posted before the path is checked, so observers also hear of paths that yield no bundle.
  NotificationCenter::defaultCenter().post("TQBundleWillInitializeNotification", nullptr, {{"TQBundlePath", path}});
  bool dir = false;
  if (!FileManager::fileExists(path, &dir) || !dir) return nullptr;
  auto bundle = std::shared_ptr<Bundle>(new Bundle(standardizePath(path)));
  NotificationCenter::defaultCenter().post("TQBundleDidInitializeNotification", bundle.get());
  return bundle;
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  std::lock_guard<std::recursive_mutex> g(bundleMutex());
  auto& slot = mainBundleSlot();
  if (!slot) slot = std::shared_ptr<Bundle>(new Bundle(standardizePath(locateMainBundle())));
  return slot;
}

void Bundle::setMainBundlePath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> g(bundleMutex());
  mainBundlePathOverride() = path;
  // The next mainBundle call locates the directory afresh. Bundles already handed out live on with
  // their old path and tables.
  mainBundleSlot().reset();
}

std::string Bundle::fileName() const { return lastPathComponent(_path); }

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  std::string path = appendPathComponent(_path, type.empty() ? name : name + "." + type);
  if (FileManager::fileExists(path)) return path;
  return std::nullopt;
}

std::optional<PlistValue> Bundle::directives(const std::string& name, std::string* unreadablePath) const {
  auto path = pathForResource(name, "directives");
  if (!path) return std::nullopt;
  auto v = PlistSerialization::readFile(*path);
  if (!v || !v->isDictionary()) {
    if (unreadablePath) *unreadablePath = *path;
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Bundle::stringForKey(const std::string& key, const std::string& table) const {
  std::string name = table.empty() ? "Localizable" : table;
  std::lock_guard<std::recursive_mutex> g(bundleMutex());
  auto it = _tables.find(name);
  if (it == _tables.end()) {
    std::optional<PlistValue> loaded;
    if (auto path = pathForResource(name, "strings")) {
      std::string text;
      if (FileManager::readFile(*path, text)) loaded = PlistSerialization::readStrings(text);
    }
    // A missing or unreadable table is stored too, as nullopt, so the disk is not searched again
    // for each string. A table file added later is not noticed by this bundle object.
    it = _tables.emplace(name, std::move(loaded)).first;
  }
  if (!it->second) return std::nullopt;
  return it->second->stringForKey(key);
}

std::string localized(const std::string& english) {
  if (auto s = Bundle::mainBundle()->stringForKey(english, "")) return *s;
  return english;
}

}  // namespace tq
