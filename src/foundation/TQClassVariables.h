// Named values per class, and shared instances built on them. A value
// belongs to exactly one class (it is not inherited); classes are named by
// a string (templates use the type's own name). The values are copies held
// by the process-wide table, guarded by one recursive lock, so any thread
// may use them. sharedInstance<T>() gives the class's value named
// "TQSharedInstance", creating it when there is none and the class allows
// shared instances ("TQAllowsSharedInstance", false when absent).
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace tq {

class TQClassVariables {
 public:
  static constexpr const char* kSharedInstanceKey = "TQSharedInstance";
  static constexpr const char* kAllowsSharedInstanceKey = "TQAllowsSharedInstance";

  // setClassVariableNamed:withObject:forClass: and its siblings.
  static void setClassVariableNamedWithObjectForClass(const std::string& name, std::any value,
                                                      const std::string& className);
  static void removeClassVariableNamedForClass(const std::string& name, const std::string& className);
  static std::optional<std::any> classVariableNamedForClass(const std::string& name, const std::string& className);

  // The same for a type, named by its type information.
  template <typename T>
  static std::string classNameOf() {
    return typeid(T).name();
  }

  template <typename T>
  static bool allowsSharedInstance() {
    auto v = classVariableNamedForClass(kAllowsSharedInstanceKey, classNameOf<T>());
    const bool* b = v ? std::any_cast<bool>(&*v) : nullptr;
    return b && *b;
  }

  // Setting false also removes the shared instance.
  template <typename T>
  static void setAllowsSharedInstance(bool allows) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    setClassVariableNamedWithObjectForClass(kAllowsSharedInstanceKey, allows, classNameOf<T>());
    if (!allows) removeClassVariableNamedForClass(kSharedInstanceKey, classNameOf<T>());
  }

  // Stores the instance and allows shared instances.
  template <typename T>
  static void setSharedInstance(std::shared_ptr<T> instance) {
    std::lock_guard<std::recursive_mutex> g(mutex());
    setClassVariableNamedWithObjectForClass(kSharedInstanceKey, std::move(instance), classNameOf<T>());
    setClassVariableNamedWithObjectForClass(kAllowsSharedInstanceKey, true, classNameOf<T>());
  }

  // Nothing when there is none and the class does not allow one.
  template <typename T>
  static std::shared_ptr<T> sharedInstance() {
    std::lock_guard<std::recursive_mutex> g(mutex());
    if (auto v = classVariableNamedForClass(kSharedInstanceKey, classNameOf<T>()))
      if (auto* p = std::any_cast<std::shared_ptr<T>>(&*v)) return *p;
    if constexpr (std::is_default_constructible_v<T>) {
      if (!allowsSharedInstance<T>()) return nullptr;
      auto made = std::make_shared<T>();
      setClassVariableNamedWithObjectForClass(kSharedInstanceKey, made, classNameOf<T>());
      return made;
    } else {
      return nullptr;
    }
  }

 private:
  static std::recursive_mutex& mutex();
};

}  // namespace tq
