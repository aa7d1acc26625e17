// ScopeExit: runs a clean-up when the scope it guards is left, by a return
// or by an exception, so that every way out of a function does the same.
// A clean-up that throws while an exception is already on its way out is
// silenced (the first exception is the one that tells what went wrong);
// otherwise its exception goes to the caller.
#pragma once

#include <exception>
#include <utility>

namespace tq {

template <typename CleanUp>
class ScopeExit {
 public:
  explicit ScopeExit(CleanUp cleanUp) : _cleanUp(std::move(cleanUp)), _exceptions(std::uncaught_exceptions()) {}
  ~ScopeExit() noexcept(false) {
    if (!_armed) return;
    if (std::uncaught_exceptions() == _exceptions) {
      _cleanUp();
      return;
    }
    try {
      _cleanUp();
    } catch (...) {
    }
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  // The clean-up is not wanted after all.
  void dismiss() { _armed = false; }

 private:
  CleanUp _cleanUp;
  int _exceptions;
  bool _armed = true;
};

}  // namespace tq
