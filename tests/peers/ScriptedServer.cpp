/*
 * Plays a fixed script of steps to each client from one background thread. The constructor sets up
 * the stop pipe and the listening socket and starts the thread last; run() accepts clients one by
 * one and play() carries out the steps. Test and server thread share the recorded lines under a
 * mutex and two atomics for progress. One byte written to the stop pipe by the destructor wakes
 * the thread from its polls.
 */
#include "peers/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mirabox::test {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for fd (or the stop pipe) to become readable; false on time-out or stop.
bool waitReadable(int fd, int stopFd, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative time-out would make poll wait without limit.
    if (left < 0) left = 0;
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    int r = poll(fds, 2, static_cast<int>(left));
    // After an interrupting signal the loop works out the remaining time again, so the deadline
    // holds.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // The stop pipe is looked at first, so a stop wins over data that is waiting on fd.
    if (fds[1].revents) return false;
    return true;
  }
}

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // could end the whole test program.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Step> script, int connections, bool ipv6)
    : _script(std::move(script)), _connections(connections) {
  // Every early return leaves the port at 0 and starts no thread, so _done stays false and
  // waitUntilDone() runs into its limit.
  if (pipe2(_stopPipe, O_CLOEXEC) != 0) return;
  _listener = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_listener < 0) return;
  int one = 1;
  setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length;
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *in;
  }
  if (bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(_listener, 8) != 0) {
    ::close(_listener);
    _listener = -1;
    return;
  }
  // Reset to the full size of the storage, because getsockname takes it as the room available. The
  // address was bound with port 0, so the kernel's choice is known only after this call.
  length = sizeof address;
  getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
  _port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  // Started last, when the descriptors and the port that the thread or the test will read are in
  // place.
  _thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  if (_stopPipe[1] >= 0) {
    // The byte is never read back, so the pipe stays readable and every later wait on it ends at
    // once.
    char c = 1;
    ssize_t n = write(_stopPipe[1], &c, 1);
    (void)n;
  }
  // The thread has to be gone before the descriptors it polls are closed.
  if (_thread.joinable()) _thread.join();
  if (_listener >= 0) ::close(_listener);
  for (int fd : _stopPipe)
    if (fd >= 0) ::close(fd);
}

std::vector<std::string> ScriptedServer::receivedLines() const {
  std::lock_guard<std::mutex> g(_lock);
  return _lines;
}

// True means that run() has ended. That also happens when no client came within its 30 seconds, so
// acceptedConnections() tells how many were served.
bool ScriptedServer::waitUntilDone(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (!_done.load()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ScriptedServer::run() {
  for (int i = 0; i < _connections; ++i) {
    // Each client has 30 seconds to arrive, counted from the end of the one before.
    if (!waitReadable(_listener, _stopPipe[0], Clock::now() + std::chrono::seconds(30))) break;
    int fd = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    ++_accepted;
    play(fd);
  }
  _done = true;
}

void ScriptedServer::play(int fd) {
  std::string pending;  // bytes read past the last recorded line
  bool open = true;
  for (const Step& step : _script) {
    if (!open) break;
    switch (step.kind) {
      case Step::Kind::Send:
        if (!sendAll(fd, step.bytes)) open = false;
        break;
      case Step::Kind::ExpectLine:
      case Step::Kind::Reply: {
        // One deadline covers the whole line, however many reads it takes.
        auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
          size_t lf = pending.find('\n');
          if (lf != std::string::npos) {
            std::string line = pending.substr(0, lf + 1);
            // What follows the line feed stays for the next step. If "a1 NOOP\r\na2 LOGOUT\r\n"
            // arrives in one read, this step records the first command and the next finds the
            // second without reading.
            pending.erase(0, lf + 1);
            {
              std::lock_guard<std::mutex> g(_lock);
              _lines.push_back(line);
            }
            if (step.kind == Step::Kind::Reply) {
              std::string tag = line.substr(0, line.find_first_of(" \r\n"));
              std::string bytes = step.bytes;
              // The search goes on behind the inserted tag, so a tag that itself contains "$TAG"
              // cannot keep the loop going. For the tag "a1", "$TAG OK\r\n" is sent as "a1
              // OK\r\n".
              for (size_t at = bytes.find("$TAG"); at != std::string::npos; at = bytes.find("$TAG", at + tag.size()))
                bytes.replace(at, 4, tag);
              if (!sendAll(fd, bytes)) open = false;
            }
            break;
          }
          if (!waitReadable(fd, _stopPipe[0], deadline)) {
            open = false;
            break;
          }
          char buf[4096];
          ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n <= 0) {
            open = false;
            break;
          }
          pending.append(buf, static_cast<size_t>(n));
        }
        break;
      }
      case Step::Kind::Pause:
        // The stop pipe ends a pause early.
        waitReadable(_stopPipe[0], _stopPipe[0], Clock::now() + step.duration);
        break;
      case Step::Kind::Silence: {
        auto deadline = Clock::now() + step.duration;
        // Reading and dropping the bytes keeps the client's sends from filling the buffers, and it
        // shows when the client closes.
        while (waitReadable(fd, _stopPipe[0], deadline)) {
          char buf[4096];
          if (recv(fd, buf, sizeof buf, 0) <= 0) {
            open = false;
            break;
          }
        }
        break;
      }
      case Step::Kind::Drip:
        for (char c : step.bytes) {
          // The stop pipe, or the client going away, ends the drip early.
          if (waitReadable(_stopPipe[0], _stopPipe[0], Clock::now() + step.duration)) break;
          if (!sendAll(fd, std::string(1, c))) {
            open = false;
            break;
          }
        }
        break;
      case Step::Kind::Repeat:
        for (size_t i = 0; i < step.count && open; ++i) {
          struct pollfd stop = {_stopPipe[0], POLLIN, 0};
          // A time-out of 0 looks at the stop pipe between blocks without slowing the flood.
          if (poll(&stop, 1, 0) > 0 || !sendAll(fd, step.bytes)) open = false;
        }
        break;
      case Step::Kind::Close:
        shutdown(fd, SHUT_RDWR);
        open = false;
        break;
      case Step::Kind::Reset: {
        // Lingering switched on with a time of zero makes the close at the end of this method drop
        // unsent data and send RST instead of FIN.
        struct linger abort = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        open = false;
        break;
      }
    }
  }
  ::close(fd);
}

}  // namespace mirabox::test
