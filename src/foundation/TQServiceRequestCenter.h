// Decouples who needs something done from who can do it: responders register
// a call under a service name; a request by name, with a dictionary of named
// arguments, is answered by the most recently registered responder.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Notification.h"

namespace tq {

class TQServiceRequestCenter {
 public:
  using Arguments = UserInfo;
  using Call = std::function<std::optional<std::any>(const Arguments&)>;
  struct Responder {
    const void* responder;
    Call call;
  };

  static TQServiceRequestCenter& defaultCenter();

  void registerResponder(const void* responder, Call call, const std::string& service,
                         const std::vector<std::string>& requiredArguments = {});
  void removeResponder(const void* responder, const std::string& service);
  void removeResponder(const void* responder);

  std::vector<std::string> services() const;
  std::vector<Responder> respondersForService(const std::string& service) const;
  std::vector<std::string> requiredArgumentsForService(const std::string& service) const;

  std::optional<std::any> requestSynchronousService(const std::string& service, const Arguments& arguments = {});
  void requestService(const std::string& service, const Arguments& arguments = {});

 private:
  mutable std::recursive_mutex _threadLock;
  std::map<std::string, std::vector<std::string>> _requiredArguments;
  std::map<std::string, std::vector<Responder>> _responders;
};

}  // namespace tq
