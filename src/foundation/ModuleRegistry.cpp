#include "foundation/ModuleRegistry.h"

#include <memory>
#include <vector>

namespace tq {

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<ModuleClass>> modules;
  std::vector<std::unique_ptr<ModuleClass>> forgotten;  // by reset(), still pointed to
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void ModuleRegistry::registerModule(const std::string& bundleFileName, ModuleClass module) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  r.modules[bundleFileName] = std::make_unique<ModuleClass>(std::move(module));
}

void ModuleRegistry::unregisterModule(const std::string& bundleFileName) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  r.modules.erase(bundleFileName);
}

const ModuleClass* ModuleRegistry::moduleForBundle(const std::string& bundleFileName) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.modules.find(bundleFileName);
  return it == r.modules.end() ? nullptr : it->second.get();
}

const ModuleClass* ModuleRegistry::moduleNamed(const std::string& className) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  for (const auto& [k, m] : r.modules)
    if (m->name == className) return m.get();
  return nullptr;
}

void ModuleRegistry::reset() {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.mutex);
  for (auto& [name, module] : r.modules) r.forgotten.push_back(std::move(module));
  r.modules.clear();
}

}  // namespace tq
