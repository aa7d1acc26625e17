/*
 * Keeps, per service name, a list of responders in order of registration and answers a request by
 * calling the last one. The lists are guarded by a lock, but a request copies them first and makes
 * the call unlocked in the requesting thread. Required argument names are kept beside the lists
 * for callers to look up; a request passes its arguments on as given.
 */
#include "foundation/TQServiceRequestCenter.h"

#include <algorithm>

namespace tq {

TQServiceRequestCenter& TQServiceRequestCenter::defaultCenter() {
  static TQServiceRequestCenter center;
  return center;
}

void TQServiceRequestCenter::registerResponder(const void* responder, Call call, const std::string& service,
                                               const std::vector<std::string>& requiredArguments) {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  // Appending makes this responder the one that answers; removing it later lets the previous one
  // answer again.
  _responders[service].push_back(Responder{responder, std::move(call)});
  auto& declared = _requiredArguments[service];
  // Names from several registrations are merged in order without repeats: {a, b} then {b, c} gives
  // a, b, c.
  for (const auto& name : requiredArguments)
    if (std::find(declared.begin(), declared.end(), name) == declared.end()) declared.push_back(name);
}

void TQServiceRequestCenter::removeResponder(const void* responder, const std::string& service) {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  auto it = _responders.find(service);
  if (it == _responders.end()) return;
  std::erase_if(it->second, [&](const Responder& r) { return r.responder == responder; });
}

void TQServiceRequestCenter::removeResponder(const void* responder) {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  for (auto& [name, list] : _responders)
    std::erase_if(list, [&](const Responder& r) { return r.responder == responder; });
}

// Names come in sorted order, and a service stays listed after its last responder is removed,
// because only the list is emptied.
std::vector<std::string> TQServiceRequestCenter::services() const {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  std::vector<std::string> names;
  for (const auto& [name, list] : _responders) names.push_back(name);
  return names;
}

std::vector<TQServiceRequestCenter::Responder> TQServiceRequestCenter::respondersForService(
    const std::string& service) const {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  auto it = _responders.find(service);
  return it == _responders.end() ? std::vector<Responder>{} : it->second;
}

std::vector<std::string> TQServiceRequestCenter::requiredArgumentsForService(const std::string& service) const {
  std::lock_guard<std::recursive_mutex> g(_threadLock);
  auto it = _requiredArguments.find(service);
  return it == _requiredArguments.end() ? std::vector<std::string>{} : it->second;
}

// Nullopt means either that nobody is registered or that the responder itself gave no result.
std::optional<std::any> TQServiceRequestCenter::requestSynchronousService(const std::string& service,
                                                                          const Arguments& arguments) {
  // Working on a copy lets the responder register or remove responders during its own call.
  std::vector<Responder> calls = respondersForService(service);
  if (calls.empty()) return std::nullopt;
  return calls.back().call(arguments);  // outside the lock, in this thread
}

void TQServiceRequestCenter::requestService(const std::string& service, const Arguments& arguments) {
  requestSynchronousService(service, arguments);
}

}  // namespace tq
