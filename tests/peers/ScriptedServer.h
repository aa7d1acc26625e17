// A scripted fake server on a loopback port, for what no real server does on
// demand: silence, a connection cut in the middle of a reply, an over-long
// line, odd bytes. It listens on 127.0.0.1 (or ::1) on a port chosen by the
// kernel, accepts the given number of connections one after another and
// plays the same script on each: send bytes, read a line from the client,
// pause, stay silent, trickle bytes one by one, send a block over and over,
// close or reset the connection. Everything runs on the
// server's own thread; every wait is bounded, and the destructor stops it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirabox::test {

class ScriptedServer {
 public:
  struct Step {
    enum class Kind { Send, ExpectLine, Reply, Pause, Silence, Close, Reset, Drip, Repeat };
    Kind kind = Kind::Send;
    std::string bytes;
    std::chrono::milliseconds duration{0};
    size_t count = 0;

    static Step send(std::string bytes) { return {Kind::Send, std::move(bytes), {}, 0}; }
    // Sends the bytes one at a time, `every` apart, until all went or the
    // client closed.
    static Step drip(std::string bytes, std::chrono::milliseconds every) {
      return {Kind::Drip, std::move(bytes), every, 0};
    }
    // Sends the bytes `count` times over, until the client closes.
    static Step repeat(std::string bytes, size_t count) { return {Kind::Repeat, std::move(bytes), {}, count}; }
    // Reads one line (up to its line feed) from the client and records it.
    static Step expectLine() { return {Kind::ExpectLine, {}, {}, 0}; }
    // Reads one line as expectLine does, then sends the bytes with every
    // "$TAG" in them replaced by the line's first word (an IMAP tag).
    static Step reply(std::string bytes) { return {Kind::Reply, std::move(bytes), {}, 0}; }
    static Step pause(std::chrono::milliseconds d) { return {Kind::Pause, {}, d, 0}; }
    // Sends nothing and discards what arrives, until the client closes or
    // the time is up.
    static Step silence(std::chrono::milliseconds d) { return {Kind::Silence, {}, d, 0}; }
    // An orderly close (FIN) and an abortive one (RST).
    static Step close() { return {Kind::Close, {}, {}, 0}; }
    static Step reset() { return {Kind::Reset, {}, {}, 0}; }
  };

  explicit ScriptedServer(std::vector<Step> script, int connections = 1, bool ipv6 = false);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // 0 when the server could not listen.
  int port() const { return _port; }
  // Lines the client sent (ExpectLine steps), in order, terminators kept.
  std::vector<std::string> receivedLines() const;
  int acceptedConnections() const { return _accepted.load(); }
  // Waits (bounded) until every connection's script has been played.
  bool waitUntilDone(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  void run();
  void play(int fd);

  std::vector<Step> _script;
  int _connections;
  int _listener = -1;
  int _port = 0;
  int _stopPipe[2] = {-1, -1};
  std::atomic<int> _accepted{0};
  std::atomic<bool> _done{false};
  mutable std::mutex _lock;
  std::vector<std::string> _lines;
  std::thread _thread;
};

}  // namespace mirabox::test
