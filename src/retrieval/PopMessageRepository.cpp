/*
 * Presents the inbox of a POP3 account as a read-only message repository backed by a cache on
 * disk. Loading lists the server's messages, downloads only the headers the cache lacks, and
 * rebuilds three parallel vectors of headers, identities and message objects that share one index.
 * Message bodies are not read then: each message gets a lazy body that comes back here with its
 * identity and is served from the cache or else from the server. The public methods that touch
 * this state take the recursive lock, so they can call one another.
 */
#include "retrieval/PopMessageRepository.h"

#include <map>

#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "message/Header.h"
#include "message/Message.h"
#include "retrieval/HostObject.h"
#include "retrieval/LazyRemoteBody.h"
#include "retrieval/PopTranslator.h"
#include "retrieval/RemoteMessageCache.h"

namespace mirabox {

namespace {

// A POP3 account has no validity of its own: UIDLs are unique for good.
constexpr const char* kValidity = "UIDL";

// A UIDL as the cache keeps it: printable bytes without space (RFC 1939).
bool isKeepableIdentity(const std::string& identity) {
  // Since spaces and control characters are excluded, an identity can never contain the tab or
  // newline that separate the fields of the kept header list. Messages with other identities are
  // still listed, but not cached.
  if (identity.empty() || identity.size() > 70) return false;
  for (unsigned char c : identity)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

struct KeptHeader {
  uint64_t size = 0;
  std::string fields;
};

// The kept header list: "UIDL<TAB>SIZE<TAB>LENGTH\n" and LENGTH bytes of
// header lines per message.
std::string encodeHeaderList(const std::map<std::string, KeptHeader>& kept) {
  std::string out;
  for (const auto& [identity, k] : kept) {
    // The byte length lets the header text hold newlines of its own. Identity "a1", size 2048 and
    // 300 bytes of headers give "a1<TAB>2048<TAB>300" and a newline, followed by those 300 bytes.
    out += identity + "\t" + std::to_string(k.size) + "\t" + std::to_string(k.fields.size()) + "\n";
    out += k.fields;
  }
  return out;
}

std::map<std::string, KeptHeader> decodeHeaderList(const std::string& text) {
  std::map<std::string, KeptHeader> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) break;
    auto parts = tq::split(std::string_view(text).substr(pos, end - pos), '\t');
    pos = end + 1;
    // Reading stops here rather than skipping ahead, because the start of the next record is known
    // only from this one's length. Records read so far stay usable, and the headers lost are
    // downloaded again.
    if (parts.size() != 3 || !isKeepableIdentity(parts[0])) break;
    uint64_t length = tq::integerPrefix(parts[2]);
    if (length > text.size() - pos) break;  // a damaged tail is dropped
    KeptHeader& k = out[parts[0]];
    k.size = static_cast<uint64_t>(tq::integerPrefix(parts[1]));
    k.fields = text.substr(pos, length);
    pos += length;
  }
  return out;
}

}  // namespace

std::shared_ptr<PopMessageRepository> PopMessageRepository::repositoryForHost(std::shared_ptr<HostObject> host,
                                                                              std::string cacheDirectory) {
  // The object must be owned by a shared_ptr from the start, as messageAtIndex calls
  // shared_from_this.
  return std::shared_ptr<PopMessageRepository>(new PopMessageRepository(std::move(host), std::move(cacheDirectory)));
}

PopMessageRepository::PopMessageRepository(std::shared_ptr<HostObject> host, std::string cacheDirectory)
    : _host(std::move(host)) {
  _cacheDirectory = cacheDirectory.empty() ? RemoteMessageCache::directoryForFolder(*_host, "INBOX") : cacheDirectory;
  _cache = std::make_unique<RemoteMessageCache>(_cacheDirectory);
  _cache->setValidity(kValidity);
  // The cast gives null when the host's translator speaks another protocol, and the constructor
  // then raises, so _translator is never null in a finished object.
  _translator = std::dynamic_pointer_cast<PopTranslator>(ProtocolTranslator::translatorForHost(_host));
  if (!_translator)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s is not a POP3 account", _host->host().c_str());
}

PopMessageRepository::~PopMessageRepository() = default;

std::string PopMessageRepository::title() { return _host->username() + "@" + _host->host(); }

bool PopMessageRepository::load() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return loadLocked();
}

// The caller holds the lock. A failed first load is tried again at the next call; after one
// success the list stays as it is until load or update is called.
bool PopMessageRepository::ensureLoaded() { return _loaded || loadLocked(); }

// The new state is built in local variables and moved into the members at the end, so a listing
// that fails changes only _error and leaves the previous list in use.
bool PopMessageRepository::loadLocked() {
  std::map<std::string, KeptHeader> kept;
  if (auto list = _cache->headerList()) kept = decodeHeaderList(*list);
  // The callback tells the translator which messages need their header downloaded: those not in
  // the kept list, and those whose identity cannot be kept at all.
  auto listed = _translator->listMessages(_host, [&kept](const PopTranslator::ListedMessage& m) {
    return !isKeepableIdentity(m.identity) || !kept.count(m.identity);
  });
  if (!listed) {
    _error = _translator->error().empty() ? "Unable to read " + title() : _translator->error();
    return false;
  }
  size_t downloadedBefore = _headersDownloaded;
  std::map<std::string, KeptHeader> keep;
  std::vector<std::shared_ptr<Header>> headers;
  std::vector<std::string> identities;
  for (auto& m : *listed) {
    std::string fields;
    if (m.header) {
      ++_headersDownloaded;
      fields = std::move(*m.header);
    } else if (auto k = kept.find(m.identity); k != kept.end()) {
      fields = k->second.fields;
    }
    auto header = Header::headerWithString(fields);
    // Observers are switched off while size and index are filled in, so that this setup does not
    // look like a change to the header.
    header->setNotifiesObservers(false);
    header->setSize(m.size);
    header->setIndex(headers.size());
    header->setNotifiesObservers(true);
    if (isKeepableIdentity(m.identity)) keep[m.identity] = KeptHeader{m.size, std::move(fields)};
    headers.push_back(std::move(header));
    identities.push_back(m.identity);
  }
  // What the server no longer has is forgotten with its body.
  for (const auto& [identity, k] : kept)
    if (!keep.count(identity)) _cache->removeMessage(identity);
  // Comparing counts alone would miss a swap: with three kept, one gone and one new, the count is
  // still three, but the download counter has moved and the list is written.
  if (keep.size() != kept.size() || _headersDownloaded != downloadedBefore)
    _cache->storeHeaderList(encodeHeaderList(keep));
  _headers = std::move(headers);
  _identities = std::move(identities);
  // Message objects from before the load are let go, since their indexes may no longer fit.
  // messageAtIndex makes new ones on demand.
  _messages.assign(_headers.size(), nullptr);
  _loaded = true;
  _error.clear();
  return true;
}

size_t PopMessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> g(lock());
  // The result is ignored, so a mailbox that has never loaded counts as empty, with the reason
  // left in _error.
  ensureLoaded();
  return _headers.size();
}

HeaderList PopMessageRepository::headers() {
  std::lock_guard<std::recursive_mutex> g(lock());
  ensureLoaded();
  return HeaderList(_headers.begin(), _headers.end());
}

std::shared_ptr<Header> PopMessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  ensureLoaded();
  // The first index past the end raises too: with 5 messages, 4 is the last valid one.
  if (index >= _headers.size())
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", className(),
                           "headerAtIndex:", index, _headers.size());
  return _headers[index];
}

std::string PopMessageRepository::identityAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  // Called for its effects: it loads the list if needed and raises on a bad index before
  // _identities is read.
  headerAtIndex(index);
  return _identities[index];
}

std::shared_ptr<Message> PopMessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> g(lock());
  auto header = headerAtIndex(index);
  if (_messages[index]) return _messages[index];
  // The body refers to the repository weakly, because the repository itself holds the message in
  // _messages and a strong reference would keep both alive for good. Once the repository is gone,
  // the body gets no bytes.
  std::weak_ptr<PopMessageRepository> weak = std::static_pointer_cast<PopMessageRepository>(shared_from_this());
  // The closures hold the identity instead of the index, since a later load may renumber the
  // messages.
  std::string identity = _identities[index];
  auto body = std::make_shared<LazyRemoteBody>(
      [weak, identity]() -> std::optional<std::string> {
        auto repository = weak.lock();
        if (!repository) return std::nullopt;
        return repository->messageBytesForIdentity(identity);
      },
      [weak, identity] {
        auto repository = weak.lock();
        return repository && repository->isMessageCached(identity);
      });
  auto message = Message::messageWithHeaderBody(header, body);
  setMessageRepository(*message, shared_from_this());
  setIndexInMessageRepository(*message, index);
  // Remembered so that repeated calls return the same object until the next load.
  _messages[index] = message;
  return message;
}

bool PopMessageRepository::isMessageCached(const std::string& identity) {
  std::lock_guard<std::recursive_mutex> g(lock());
  return isKeepableIdentity(identity) && _cache->hasMessage(identity);
}

std::optional<std::string> PopMessageRepository::messageBytesForIdentity(const std::string& identity) {
  std::lock_guard<std::recursive_mutex> g(lock());
  bool keepable = isKeepableIdentity(identity);
  // The cache is asked first, so a body kept earlier needs no connection. An identity that cannot
  // be kept skips the cache and is read from the server each time.
  if (keepable)
    if (auto kept = _cache->message(identity)) return kept;
  if (identity.empty()) {
    _error = "The message has no name on " + title() + " and cannot be read again";
    return std::nullopt;
  }
  auto text = _translator->messageWithIdentity(_host, identity);
  if (!text) {
    _error = _translator->error();
    return std::nullopt;
  }
  ++_bodiesDownloaded;
  // A failed write to the cache is only a warning: the caller still gets the text, and the next
  // request downloads it again.
  if (keepable && !_cache->storeMessage(identity, *text))
    tq::TQLog::report(tq::kCriticalityWarning, className(), __FILE__, __LINE__,
                      "Unable to keep a message in the cache " + _cacheDirectory);
  return text;
}

void PopMessageRepository::appendMessage(const std::shared_ptr<Message>&) {
  tq::TQException::raise(tq::kInternalInconsistencyException, "Writing not supported on repository %s",
                         title().c_str());
}

bool PopMessageRepository::update() {
  bool ok;
  {
    // The inner block releases the lock before the notification is posted, so an observer on the
    // main thread can read the list without waiting for this call. It is posted after a failed
    // load as well.
    std::lock_guard<std::recursive_mutex> g(lock());
    ok = loadLocked();
  }
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return ok;
}

}  // namespace mirabox
