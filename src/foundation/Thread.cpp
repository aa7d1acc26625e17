#include "foundation/Thread.h"

#include <atomic>

namespace tq {

namespace {
// Until the entry says otherwise, the thread that first asks is the main one.
std::atomic<std::thread::id>& mainId() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
}  // namespace

void Thread::setMainThread() { mainId().store(std::this_thread::get_id()); }

bool Thread::isMainThread() { return mainId().load() == std::this_thread::get_id(); }

std::thread::id Thread::mainThreadId() { return mainId().load(); }

void Thread::detachNewThread(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace tq
