/*
 * Ties a folder's repository to a watcher that runs while the mailbox is open. Opening starts the
 * watcher only after the base class has opened, and closing stops it before the base class closes.
 * Creating, deleting and renaming go through the repository's session; when the server refuses,
 * the repository's error text becomes the caller's reason.
 */
#include "retrieval/Imap4Mailbox.h"

#include "foundation/NotificationCenter.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4MessageRepository.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/RemoteFolderWatcher.h"

namespace mirabox {

Imap4Mailbox::Imap4Mailbox(std::shared_ptr<HostObject> host, std::string folder, std::string delimiter)
    : RemoteMailbox(std::move(host)), _folder(std::move(folder)), _delimiter(std::move(delimiter)) {}

Imap4Mailbox::~Imap4Mailbox() { _watcher.reset(); }

bool Imap4Mailbox::open() {
  bool opened = RemoteMailbox::open();
  std::lock_guard<std::recursive_mutex> g(_mutex);
  if (opened && !_watcher) {
    // Held weakly, so the handler does not keep the repository alive; a change announced after it
    // is gone is ignored.
    std::weak_ptr<Imap4MessageRepository> repository = imapRepository();
    _watcher = std::make_unique<RemoteFolderWatcher>(host(), _folder, [repository] {
      if (auto r = repository.lock()) r->update();
    });
    _watcher->start();
  }
  return opened;
}

void Imap4Mailbox::close() {
  std::unique_ptr<RemoteFolderWatcher> watcher;
  {
    std::lock_guard<std::recursive_mutex> g(_mutex);
    watcher = std::move(_watcher);
  }
  watcher.reset();  // stops it, outside the lock its handler might wait for
  RemoteMailbox::close();
}

bool Imap4Mailbox::isWatching() const { return _watcher && _watcher->isWatching(); }

std::string Imap4Mailbox::title() const { return RemoteMailbox::title() + " - " + _folder; }

std::shared_ptr<MessageRepository> Imap4Mailbox::makeRepository() {
  return Imap4MessageRepository::repositoryForFolder(host(), _folder);
}

// The unchecked cast relies on makeRepository giving nothing but an Imap4MessageRepository.
std::shared_ptr<Imap4MessageRepository> Imap4Mailbox::imapRepository() {
  return std::static_pointer_cast<Imap4MessageRepository>(repository());
}

// Keeps the parent path up to and including the last delimiter: with "/", a sibling "b" of
// "Lists/a" is "Lists/b". A folder at the top level, or an empty delimiter, gives the bare name.
std::string Imap4Mailbox::siblingFolder(const std::string& name) const {
  size_t at = _delimiter.empty() ? std::string::npos : _folder.rfind(_delimiter);
  if (at == std::string::npos) return name;
  return _folder.substr(0, at + _delimiter.size()) + name;
}

bool Imap4Mailbox::deleteMailboxWithReason(std::string* reason) {
  auto repository = imapRepository();
  if (!repository->deleteFolder(_folder)) {
    if (reason) *reason = repository->error();
    return false;
  }
  close();
  tq::NotificationCenter::defaultCenter().post(kMailboxDeletedNotification, this);
  return true;
}

std::shared_ptr<Imap4Mailbox> Imap4Mailbox::createMailboxNamed(const std::string& name, std::string* reason) {
  std::string folder = siblingFolder(name);
  auto repository = imapRepository();
  if (!repository->createFolder(folder)) {
    if (reason) *reason = repository->error();
    return nullptr;
  }
  auto made = std::make_shared<Imap4Mailbox>(host(), folder, _delimiter);
  tq::NotificationCenter::defaultCenter().post(kMailboxCreatedNotification, made.get());
  return made;
}

bool Imap4Mailbox::renameTo(const std::string& name, std::string* reason) {
  auto repository = imapRepository();
  std::string folder = siblingFolder(name);
  bool ok = repository->renameFolder(_folder, folder);
  if (!ok && reason) *reason = repository->error();
  // Closes whether or not the server agreed, after the error text was copied. The folder name
  // changes only on success, so a refused rename can be opened again under the old name.
  close();
  if (ok) _folder = folder;
  return ok;
}

}  // namespace mirabox
