/*
 * Runs a worker thread that keeps a session selected on a folder and calls the handler when that
 * session reports a change. The owner's side is start and stop; run is the worker's loop and pause
 * its interruptible sleep. The two sides meet in _stopping, which is set under _mutex and
 * announced through _wake, so that a sleeping worker ends at once. When selecting or waiting
 * fails, the session is closed and, after a pause, the loop opens one again.
 */
#include "retrieval/RemoteFolderWatcher.h"

#include "foundation/TQLog.h"
#include "foundation/TQStopRequest.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4Session.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/ProtocolTranslator.h"

namespace mirabox {

RemoteFolderWatcher::RemoteFolderWatcher(std::shared_ptr<HostObject> host, std::string folder, Handler handler,
                                         std::chrono::milliseconds pollInterval)
    : _host(std::move(host)), _folder(std::move(folder)), _handler(std::move(handler)), _pollInterval(pollInterval) {}

RemoteFolderWatcher::~RemoteFolderWatcher() { stop(); }

void RemoteFolderWatcher::start() {
  std::lock_guard<std::mutex> g(_mutex);
  if (_thread.joinable()) return;
  _stopping = false;
  _thread = std::thread([this] { run(); });
}

void RemoteFolderWatcher::stop() {
  {
    std::lock_guard<std::mutex> g(_mutex);
    _stopping = true;
  }
  _wake.notify_all();
  // The handler runs in the worker thread, which cannot join itself: a stop from there only raises
  // the flag, and the thread stays joinable until another thread calls stop.
  if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id()) _thread.join();
}

bool RemoteFolderWatcher::pause(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> g(_mutex);
  // True when the whole wait passed, false when a stop was asked, even one that came before the
  // wait began.
  return !_wake.wait_for(g, wait, [this] { return _stopping.load(); });
}

void RemoteFolderWatcher::run() {
  auto translator = std::dynamic_pointer_cast<Imap4Translator>(ProtocolTranslator::translatorForHost(_host));
  if (!translator) return;
  translator->setContextHost(_host);
  auto keepWaiting = [this] { return !_stopping.load() && !tq::TQStopRequest::isRaised(); };
  while (keepWaiting()) {
    Imap4Session* session = translator->openSession();
    if (!session || !session->select(_folder)) {
      _watching = false;
      TQ_LOG_WARNING("RemoteFolderWatcher", "Unable to watch %s: %s", _folder.c_str(),
                     session ? session->error().c_str() : translator->error().c_str());
      translator->closeSession();
      if (!pause(std::chrono::seconds(30))) break;
      continue;
    }
    _usesIdle = _idleWhenOffered && session->hasCapability("IDLE");
    _watching = true;
    bool changed = false, ok;
    if (_usesIdle) {
      // Servers end an IDLE after 30 minutes; it is renewed well before.
      ok = session->idle(std::chrono::minutes(25), keepWaiting, &changed);
    } else {
      ok = pause(_pollInterval) && session->noop(&changed);
    }
    // Looked at before ok, so a change noticed just before the connection broke is still
    // announced.
    if (changed && keepWaiting() && _handler) _handler();
    if (!ok) {
      _watching = false;
      translator->closeSession();
      if (!keepWaiting() || !pause(std::chrono::seconds(5))) break;
    }
  }
  _watching = false;
  translator->closeSession();
}

}  // namespace mirabox
