// The console log: one line per message on standard error, prefixed with the
// date, time, process name and id. Safe to call from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tq {

class Console {
 public:
  static void log(std::string_view message);
  // Tests capture console lines; a null sink restores standard error.
  static void setSink(std::function<void(const std::string&)> sink);
};

}  // namespace tq
