#include "retrieval/Imap4MessageRepository.h"

#include <map>
#include <set>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "retrieval/HostObject.h"
#include "retrieval/Imap4Session.h"
#include "retrieval/Imap4Translator.h"
#include "retrieval/LazyRemoteBody.h"
#include "retrieval/RemoteHeader.h"
#include "retrieval/RemoteMessageCache.h"

namespace mirabox {

namespace {

// The kept header list: one record per message, "UID<TAB>SIZE<TAB>LENGTH\n"
// and then LENGTH bytes of header fields as the server sent them.
struct KeptHeader {
  uint64_t size = 0;
  std::string fields;
};

std::string encodeHeaderList(const std::map<uint32_t, KeptHeader>& kept) {
  std::string out;
  for (const auto& [uid, k] : kept) {
    out += std::to_string(uid) + "\t" + std::to_string(k.size) + "\t" + std::to_string(k.fields.size()) + "\n";
    out += k.fields;
  }
  return out;
}

std::map<uint32_t, KeptHeader> decodeHeaderList(const std::string& text) {
  std::map<uint32_t, KeptHeader> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    auto parts = tq::split(std::string_view(text).substr(pos, end - pos), '\t');
    pos = end + 1;
    if (parts.size() != 3) break;
    uint64_t uid = tq::integerPrefix(parts[0]), length = tq::integerPrefix(parts[2]);
    if (uid == 0 || uid > UINT32_MAX || length > text.size() - pos) break;  // a damaged tail is dropped
    KeptHeader& k = out[static_cast<uint32_t>(uid)];
    k.size = static_cast<uint64_t>(tq::integerPrefix(parts[1]));
    k.fields = text.substr(pos, length);
    pos += length;
  }
  return out;
}

}  // namespace

const char* Imap4MessageRepository::listedHeaderFields() {
  return "FROM TO CC SUBJECT DATE MESSAGE-ID REPLY-TO IN-REPLY-TO REFERENCES SENDER MIME-VERSION CONTENT-TYPE "
         "RETURN-RECEIPT-TO";
}

std::shared_ptr<Imap4MessageRepository> Imap4MessageRepository::repositoryForFolder(std::shared_ptr<HostObject> host,
                                                                                    std::string folder,
                                                                                    std::string cacheDirectory) {
  return std::shared_ptr<Imap4MessageRepository>(
      new Imap4MessageRepository(std::move(host), std::move(folder), std::move(cacheDirectory)));
}

Imap4MessageRepository::Imap4MessageRepository(std::shared_ptr<HostObject> host, std::string folder,
                                               std::string cacheDirectory)
    : _host(std::move(host)), _folder(std::move(folder)) {
  if (_folder.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s",
                           "Imap4MessageRepository", "initWithRemoteHost:folder:", "folder");
  _cacheDirectory = cacheDirectory.empty() ? RemoteMessageCache::directoryForFolder(*_host, _folder) : cacheDirectory;
  _cache = std::make_unique<RemoteMessageCache>(_cacheDirectory);
  auto translator = ProtocolTranslator::translatorForHost(_host);
  _translator = std::dynamic_pointer_cast<Imap4Translator>(translator);
  if (!_translator)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s is not an IMAP4 account", _host->host().c_str());
  _translator->setContextHost(_host);
  _translator->setMailbox(_folder);
}

Imap4MessageRepository::~Imap4MessageRepository() { closeSession(); }

void Imap4MessageRepository::closeSession() {
  std::lock_guard<std::recursive_mutex> g(lock());
  _translator->closeSession();
  _selected = false;
}

bool Imap4MessageRepository::fail(const std::string& text) {
  _error = text;
  return false;
}

std::string Imap4MessageRepository::title() { return _host->username() + "@" + _host->host() + " - " + _folder; }

Imap4Session* Imap4MessageRepository::session() {
  if (_translator->hasOpenSession() && _selected) return _translator->openSession();
  _selected = false;
  Imap4Session* s = _translator->openSession();
  if (!s) {
    fail(_translator->error().empty() ? std::string("unable to log in") : _translator->error());
    return nullptr;
  }
  uint32_t validity = 0;
  if (!s->select(_folder, &validity)) {
    fail(s->error());
    return nullptr;
  }
  std::string v = std::to_string(validity);
  if (_loaded && v != _uidValidity) {
    // Renumbered under us: nothing held may be used with the new UIDs.
    _loaded = false;
    _headers.clear();
    _messages.clear();
  }
  _uidValidity = v;
  _cache->setValidity(v);
  _selected = true;
  return s;
}

bool Imap4MessageRepository::load() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return loadLocked();
}

bool Imap4MessageRepository::ensureLoaded() { return _loaded || loadLocked(); }

bool Imap4MessageRepository::loadLocked() {
  // A fresh SELECT: the count and UIDVALIDITY as they are now.
  _selected = false;
  Imap4Session* s = session();
  if (!s) return false;
  size_t downloadedBefore = _headersDownloaded;
  std::map<uint32_t, KeptHeader> kept;
  if (auto list = _cache->headerList()) kept = decodeHeaderList(*list);

  std::vector<ImapFetchedMessage> listed;
  if (kept.empty()) {
    // Everything in one pipelined fetch.
    auto all = s->fetchHeaderList(listedHeaderFields(), "1:*");
    if (!all) return fail(s->error());
    _headersDownloaded += all->size();
    listed = std::move(*all);
  } else {
    // Only the UIDs and flags, then the headers not kept.
    auto summaries = s->fetchUIDsAndFlags();
    if (!summaries) return fail(s->error());
    std::vector<uint32_t> missing;
    for (const auto& m : *summaries)
      if (m.uid != 0 && !kept.count(m.uid)) missing.push_back(m.uid);
    std::map<uint32_t, ImapFetchedMessage> fetched;
    if (!missing.empty()) {
      auto more = s->fetchHeaderList(listedHeaderFields(), Imap4Session::uidSet(missing));
      if (!more) return fail(s->error());
      _headersDownloaded += more->size();
      for (auto& m : *more) fetched[m.uid] = std::move(m);
    }
    for (auto& m : *summaries) {
      if (m.uid == 0) continue;
      if (auto f = fetched.find(m.uid); f != fetched.end()) {
        m.bytes = std::move(f->second.bytes);
        m.size = f->second.size;
      } else if (auto k = kept.find(m.uid); k != kept.end()) {
        m.bytes = k->second.fields;
        m.size = k->second.size;
      } else {
        continue;  // gone between the two fetches
      }
      listed.push_back(std::move(m));
    }
  }

  std::map<uint32_t, KeptHeader> keep;
  std::vector<std::shared_ptr<RemoteHeader>> headers;
  headers.reserve(listed.size());
  auto self = std::static_pointer_cast<Imap4MessageRepository>(shared_from_this());
  for (auto& m : listed) {
    auto header = std::make_shared<RemoteHeader>(self, m.uid, m.bytes, m.size, m.flags);
    headers.push_back(std::move(header));
    keep[m.uid] = KeptHeader{m.size, std::move(m.bytes)};
  }
  // Written again only when it changed (a reopen usually finds nothing new).
  if (_headersDownloaded != downloadedBefore || keep.size() != kept.size())
    _cache->storeHeaderList(encodeHeaderList(keep));
  setHeaders(std::move(headers));
  _loaded = true;
  _error.clear();
  return true;
}

void Imap4MessageRepository::setHeaders(std::vector<std::shared_ptr<RemoteHeader>> headers) {
  _headers = std::move(headers);
  for (size_t i = 0; i < _headers.size(); ++i) _headers[i]->setIndex(i);
  _messages.assign(_headers.size(), nullptr);
}

size_t Imap4MessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> g(lock());
  ensureLoaded();
  return _headers.size();
}

HeaderList Imap4MessageRepository::headers() {
  std::lock_guard<std::recursive_mutex> g(lock());
  ensureLoaded();
  return HeaderList(_headers.begin(), _headers.end());
}

std::shared_ptr<Header> Imap4MessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  ensureLoaded();
  if (index >= _headers.size())
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", className(),
                           "headerAtIndex:", index, _headers.size());
  return _headers[index];
}

uint32_t Imap4MessageRepository::uidAtIndex(size_t index) {
  return std::static_pointer_cast<RemoteHeader>(headerAtIndex(index))->uid();
}

std::shared_ptr<Message> Imap4MessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto header = std::static_pointer_cast<RemoteHeader>(headerAtIndex(index));
  if (_messages[index]) return _messages[index];
  auto self = std::static_pointer_cast<Imap4MessageRepository>(shared_from_this());
  auto message = Message::messageWithHeaderBody(header, std::make_shared<LazyRemoteBody>(self, header->uid()));
  setMessageRepository(*message, shared_from_this());
  setIndexInMessageRepository(*message, index);
  _messages[index] = message;
  return message;
}

bool Imap4MessageRepository::isMessageCached(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> g(lock());
  return _cache->hasMessage(std::to_string(uid));
}

std::optional<std::string> Imap4MessageRepository::messageBytesForUID(uint32_t uid) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // The kept copy must belong to the validity the list came from: a list
  // was read under the cache's validity; without one, the folder is asked.
  if (!_loaded && !_selected && !session()) return std::nullopt;
  std::string key = std::to_string(uid);
  if (auto kept = _cache->message(key)) return kept;
  Imap4Session* s = session();
  if (!s) return std::nullopt;
  auto fetched = s->fetchMessageWithUID(uid);
  if (!fetched) {
    fail(s->error());
    return std::nullopt;
  }
  ++_bodiesDownloaded;
  if (!_cache->storeMessage(key, fetched->bytes))
    tq::TQLog::report(tq::kCriticalityWarning, className(), __FILE__, __LINE__,
                      "Unable to keep a message in the cache " + _cacheDirectory);
  return std::move(fetched->bytes);
}

bool Imap4MessageRepository::storeFlag(uint32_t uid, const std::string& flag, bool on) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Imap4Session* s = session();
  if (!s) return false;
  if (!s->storeFlagWithUIDs({uid}, on, flag)) return fail(s->error());
  // A header listed again meanwhile (another thread's update) takes the
  // change too.
  for (const auto& header : _headers)
    if (header->uid() == uid) {
      header->applyFlagFromServer(flag, on);
      break;
    }
  return true;
}

bool Imap4MessageRepository::markMessageDeletedAtIndex(bool flag, size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto header = headerAtIndex(index);
  if (header->isDeleted() == flag) return true;
  _error.clear();
  header->setDeleted(flag);
  // The header stays marked only when the server took it.
  return header->isDeleted() == flag && _error.empty();
}

bool Imap4MessageRepository::deleteMessageAtIndex(size_t index) {
  return deleteMessagesAtIndicesFailureIndex({index}, nullptr);
}

bool Imap4MessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  std::unique_lock<std::recursive_mutex> g(lock());
  if (!ensureLoaded()) {
    if (failureIndex) *failureIndex = indices.empty() ? 0 : indices.front();
    return false;
  }
  // Indices name the messages as listed before the deletion.
  std::vector<uint32_t> uids;
  std::set<size_t> doomed;
  for (size_t index : indices) {
    if (index >= _headers.size()) {
      if (failureIndex) *failureIndex = index;
      return false;
    }
    doomed.insert(index);
    uids.push_back(_headers[index]->uid());
  }
  Imap4Session* s = session();
  if (!s || !s->deleteMessagesWithUIDs(uids)) {
    if (s) fail(s->error());
    if (failureIndex) *failureIndex = indices.empty() ? 0 : indices.front();
    return false;
  }
  std::vector<std::shared_ptr<RemoteHeader>> rest;
  for (size_t i = 0; i < _headers.size(); ++i) {
    if (doomed.count(i)) {
      _cache->removeMessage(std::to_string(_headers[i]->uid()));
      continue;
    }
    rest.push_back(_headers[i]);
  }
  setHeaders(std::move(rest));
  g.unlock();
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return true;
}

void Imap4MessageRepository::appendMessage(const std::shared_ptr<Message>& message) { appendMessages({message}); }

void Imap4MessageRepository::appendMessages(const MessageList& messages) {
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    for (const auto& message : messages) {
      tq::UserInfo info{{"TQMessage", message}, {kDestinationRepositoryKey, weak_from_this()}};
      tq::NotificationCenter::defaultCenter().post(kMessageWillAppendNotification, this, info);
      std::string text = message->header()->description() + message->body()->stringValue().value_or("");
      Imap4Session* s = session();
      if (!s || !s->append(_folder, text)) {
        if (s) fail(s->error());
        tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to append message to mailbox %s: %s",
                               _folder.c_str(), _error.c_str());
      }
    }
    // The new messages' UIDs are the server's to give: list again.
    loadLocked();
  }
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
}

bool Imap4MessageRepository::transferMessagesAtIndicesFromRepository(const IndexList& indices,
                                                                     MessageRepository& source) {
  auto* other = dynamic_cast<Imap4MessageRepository*>(&source);
  bool sameAccount = other && other != this && other->_host->host() == _host->host() &&
                     other->_host->username() == _host->username() && other->_host->port() == _host->port();
  if (!sameAccount) return MessageRepository::transferMessagesAtIndicesFromRepository(indices, source);
  {
    std::scoped_lock guard(lock(), other->lock());
    std::vector<uint32_t> uids;
    for (size_t index : indices) uids.push_back(other->uidAtIndex(index));
    Imap4Session* s = other->session();
    if (!s || !s->moveMessagesWithUIDs(uids, _folder)) {
      if (s) other->fail(s->error());
      _error = other->_error;
      return false;
    }
    other->loadLocked();
    _selected = false;  // reselect to see what arrived
    loadLocked();
  }
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, &source);
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return true;
}

bool Imap4MessageRepository::createFolder(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Imap4Session* s = _translator->openSession();
  if (!s) return fail(_translator->error());
  return s->create(name) || fail(s->error());
}

bool Imap4MessageRepository::deleteFolder(const std::string& name) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Imap4Session* s = _translator->openSession();
  if (!s) return fail(_translator->error());
  if (name == _folder && _selected) {
    // Not the folder the session has selected: servers refuse or close it.
    s->select("INBOX");
    _selected = false;
  }
  return s->deleteMailbox(name) || fail(s->error());
}

bool Imap4MessageRepository::renameFolder(const std::string& from, const std::string& to) {
  std::lock_guard<std::recursive_mutex> g(lock());
  Imap4Session* s = _translator->openSession();
  if (!s) return fail(_translator->error());
  return s->renameMailbox(from, to) || fail(s->error());
}

bool Imap4MessageRepository::update() {
  bool ok;
  {
    std::lock_guard<std::recursive_mutex> g(lock());
    ok = loadLocked();
  }
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return ok;
}

}  // namespace mirabox
