/*
 * Keeps a map from class name to that class's named values, which the header's templates read and
 * write through the three functions here. The table and its lock are allocated once and never
 * freed, so destructors of static objects can still use them at exit.
 */
#include "foundation/TQClassVariables.h"

#include <map>

namespace tq {

namespace {
std::map<std::string, std::map<std::string, std::any>>& table() {
  static auto* t = new std::map<std::string, std::map<std::string, std::any>>();
  return *t;
}
}  // namespace

// Recursive because sharedInstance and the setters in the header hold it while calling the
// functions below, which lock it again.
std::recursive_mutex& TQClassVariables::mutex() {
  static auto* m = new std::recursive_mutex();
  return *m;
}

void TQClassVariables::setClassVariableNamedWithObjectForClass(const std::string& name, std::any value,
                                                               const std::string& className) {
  std::lock_guard<std::recursive_mutex> g(mutex());
  table()[className][name] = std::move(value);
}

void TQClassVariables::removeClassVariableNamedForClass(const std::string& name, const std::string& className) {
  std::lock_guard<std::recursive_mutex> g(mutex());
  auto it = table().find(className);
  if (it == table().end()) return;
  it->second.erase(name);
  // A class leaves the table with its last value.
  if (it->second.empty()) table().erase(it);
}

std::optional<std::any> TQClassVariables::classVariableNamedForClass(const std::string& name,
                                                                     const std::string& className) {
  std::lock_guard<std::recursive_mutex> g(mutex());
  auto it = table().find(className);
  if (it == table().end()) return std::nullopt;
  auto v = it->second.find(name);
  if (v == it->second.end()) return std::nullopt;
  return v->second;
}

}  // namespace tq
