// Watches one IMAP4 folder for new, removed or changed messages so that a
// window showing it follows the server without polling: a worker thread of
// its own with a connection of its own (never the folder's browsing
// session) sits in IDLE on the folder and calls the handler, in that
// thread, when the server announces a change. A server without IDLE is
// asked with NOOP every pollInterval instead; a lost connection is opened
// again after a pause. stop() (and the destructor) ends the thread within a
// fraction of a second.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mirabox {

class HostObject;

class RemoteFolderWatcher {
 public:
  using Handler = std::function<void()>;

  RemoteFolderWatcher(std::shared_ptr<HostObject> host, std::string folder, Handler handler,
                      std::chrono::milliseconds pollInterval = std::chrono::seconds(60));
  ~RemoteFolderWatcher();
  RemoteFolderWatcher(const RemoteFolderWatcher&) = delete;
  RemoteFolderWatcher& operator=(const RemoteFolderWatcher&) = delete;

  // Off: NOOP on the timer even where the server offers IDLE.
  void setUsesIdleWhenOffered(bool on) { _idleWhenOffered = on; }
  void start();
  void stop();
  // Whether the server offered IDLE (known once the first session is up).
  bool usesIdle() const { return _usesIdle; }
  // Whether a session is up and waiting.
  bool isWatching() const { return _watching; }

 private:
  void run();
  bool pause(std::chrono::milliseconds wait);

  std::shared_ptr<HostObject> _host;
  std::string _folder;
  Handler _handler;
  std::chrono::milliseconds _pollInterval;
  std::thread _thread;
  std::mutex _mutex;
  std::condition_variable _wake;
  std::atomic<bool> _stopping{false};
  std::atomic<bool> _usesIdle{false};
  std::atomic<bool> _watching{false};
  std::atomic<bool> _idleWhenOffered{true};
};

}  // namespace mirabox
