/*
 * Ties a server account to one repository and one message list window. Both are made on demand
 * under the recursive _mutex and kept until close() lets them go, so repeated calls to
 * repository() return the same object. The window factory is shared by the whole program and
 * guarded by a mutex of its own, which open() takes while it already holds _mutex.
 */
#include "retrieval/RemoteMailbox.h"

#include "foundation/TQString.h"
#include "retrieval/HostObject.h"
#include "retrieval/PopMessageRepository.h"
#include "retrieval/RemoteHostMessageRepository.h"

namespace mirabox {

namespace {
RemoteMailbox::ViewerFactory& viewerFactory() {
  static RemoteMailbox::ViewerFactory factory;
  return factory;
}
std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

RemoteMailbox::RemoteMailbox(std::shared_ptr<HostObject> host) : _host(std::move(host)) {}
RemoteMailbox::~RemoteMailbox() = default;

void RemoteMailbox::setViewerFactory(ViewerFactory factory) {
  std::lock_guard<std::mutex> g(factoryMutex());
  viewerFactory() = std::move(factory);
}

std::string RemoteMailbox::title() const { return _host->username() + "@" + _host->host(); }

std::shared_ptr<MessageRepository> RemoteMailbox::makeRepository() {
  // A POP3 account is browsed by its server's headers.
  if (tq::equalsIgnoringCase(_host->protocol(), "POP3")) return PopMessageRepository::repositoryForHost(_host);
  // A directory apart from the fetcher's source for the same account, which
  // a repository empties when it is made: a running fetch keeps its files.
  return std::make_shared<RemoteHostMessageRepository>(
      _host, RemoteHostMessageRepository::defaultCachingPathForHost(*_host) + ".mailbox");
}

std::shared_ptr<MessageRepository> RemoteMailbox::repository() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_repository) _repository = makeRepository();
  return _repository;
}

bool RemoteMailbox::isRepositoryInitialized() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  return _repository != nullptr;
}

bool RemoteMailbox::open() {
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (!_viewer) {
    // The factory is copied out so that factoryMutex() is free again before it runs: a factory
    // that called setViewerFactory() would otherwise deadlock on that non-recursive mutex. _mutex
    // stays held but is recursive, so the factory may call repository() on this thread.
    ViewerFactory factory;
    {
      std::lock_guard<std::mutex> f(factoryMutex());
      factory = viewerFactory();
    }
    if (factory) _viewer = factory(*this);
  }
  if (_viewer) _viewer->display();
  return true;
}

void RemoteMailbox::close() {
  std::shared_ptr<MailboxViewer> viewer;
  {
    // Only the members are emptied under the lock. The window is closed after its release, so
    // closing cannot block another thread that needs the mailbox, and a second close() finds no
    // window.
    std::lock_guard<std::recursive_mutex> g(_mutex);
    viewer = std::move(_viewer);
    _repository.reset();
  }
  if (viewer) viewer->close();
}

}  // namespace mirabox
