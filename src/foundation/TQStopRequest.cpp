/*
 * Holds the stop request as an atomic flag for code that checks and an eventfd for code that
 * polls, with raise() setting both and reset() clearing both.
 */
#include "foundation/TQStopRequest.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace tq {

namespace {
std::atomic<bool> raised{false};
std::atomic<int> raisedBy{0};
std::atomic<int> eventDescriptor{-1};
}  // namespace

void TQStopRequest::prepare() {
  static std::once_flag once;
  std::call_once(once, [] { eventDescriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
}

void TQStopRequest::raise(int signalNumber) {
  int saved = errno;
  // Only the first raise records its signal: after 2 and then 15, signalNumber() still answers 2.
  if (!raised.exchange(true)) raisedBy = signalNumber;
  int fd = eventDescriptor.load();
  if (fd >= 0) {
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  }
  errno = saved;
}

bool TQStopRequest::isRaised() { return raised.load(); }

int TQStopRequest::signalNumber() { return raisedBy.load(); }

int TQStopRequest::descriptor() {
  prepare();
  return eventDescriptor.load();
}

void TQStopRequest::reset() {
  raised = false;
  raisedBy = 0;
  int fd = eventDescriptor.load();
  if (fd >= 0) {
    // One read takes the whole count, so three raises are cleared together.
    uint64_t count = 0;
    (void)!read(fd, &count, sizeof count);  // non-blocking: empties the counter
  }
}

}  // namespace tq
