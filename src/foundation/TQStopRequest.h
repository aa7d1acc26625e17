// The process-wide request to stop: raised by a termination signal (SIGTERM,
// SIGINT, SIGHUP) or by a caller, it makes every wait for a server end at once and
// every long loop stop at its next safe point. The request is one atomic
// flag beside an eventfd that becomes readable when the request is raised,
// so code that polls a socket polls the eventfd beside it and wakes up
// without a time-out. Raising is async-signal-safe once prepare() ran; the
// request stays raised until reset() (tests, or a program that carries on).
#pragma once

namespace tq {

class TQStopRequest {
 public:
  // Makes the eventfd; call before installing a signal handler that raises.
  static void prepare();
  // Async-signal-safe: sets the flag, remembers the signal (0: no signal)
  // and makes the descriptor readable.
  static void raise(int signalNumber = 0);
  static bool isRaised();
  // The signal that raised the request, 0 when none did.
  static int signalNumber();
  // Readable (POLLIN) while the request is raised; -1 when it could not be made.
  static int descriptor();
  static void reset();
};

}  // namespace tq
