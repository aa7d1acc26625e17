/*
 * Keeps the message list of one IMAP folder, merging a header list kept on disk with what the
 * server reports as changed. loadLocked builds the list, session() logs in and selects the folder,
 * and message bodies are fetched by UID when asked for and then cached. The list, the session and
 * the cache are shared under one recursive lock, since the methods call one another while holding
 * it; notifications of an updated list are posted after a method lets go of it. UIDs mean
 * something only under one UIDVALIDITY, so a change of it discards the loaded list.
 */
#include "retrieval/Imap4MessageRepository.h"

#include <algorithm>
#include <cstdio>
#include <future>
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

// The kept header list, in UID order. Its first line is
// "MIRABOX-HEADERS 2 HIGHESTMODSEQ" (0 when the server keeps none), then
// one record per message: "UID<TAB>SIZE<TAB>FLAGS<TAB>LENGTH\n" (the flags
// separated by spaces) and LENGTH bytes of header fields as the server sent
// them. A list written before the flags were kept has no first line and
// records of "UID<TAB>SIZE<TAB>LENGTH\n": it is read, its flags asked for.
constexpr std::string_view kHeaderListMagic = "MIRABOX-HEADERS 2 ";

// One message of the list: its fields are a view into a block shared by
// every message read in one go (the kept list's file, or one server reply).
struct Listed {
  uint32_t uid = 0;
  uint64_t size = 0;
  std::vector<std::string> flags;
  std::shared_ptr<const std::string> block;
  // Points into block, so it is valid only as long as block is held; the two have to be copied and
  // moved together.
  std::string_view fields;
  // Made ahead from a kept record (with its kept flags), while the session
  // logged in.
  std::shared_ptr<RemoteHeader> header;
};
using KeptHeader = Listed;

Listed listedFrom(ImapFetchedMessage&& m) {
  Listed l;
  l.uid = m.uid;
  l.size = m.size;
  l.flags = std::move(m.flags);
  // The view is taken from the string in its final place. A short string stores its bytes inside
  // the string object, so a view of m.bytes taken before the move could be left dangling.
  l.block = std::make_shared<const std::string>(std::move(m.bytes));
  l.fields = *l.block;
  return l;
}

// A default-made list means that nothing usable was kept, and the load then fetches every header.
struct KeptList {
  uint64_t modSeq = 0;
  bool hasFlags = false;
  std::vector<KeptHeader> headers;  // ascending UIDs

  // A binary search, correct only while headers ascend by UID. The pointer it returns lasts until
  // the vector is changed.
  KeptHeader* find(uint32_t uid) {
    auto it = std::lower_bound(headers.begin(), headers.end(), uid,
                               [](const KeptHeader& k, uint32_t u) { return k.uid < u; });
    return it != headers.end() && it->uid == uid ? &*it : nullptr;
  }
};

// A flag kept in a record: an atom without the bytes that part records.
bool isKeepableFlag(const std::string& flag) {
  if (flag.empty()) return false;
  // Space, tab and newline separate the parts of a record, so a flag holding one would shift what
  // follows it. The unsigned type lets bytes above 0x7f pass; as negative values they would count
  // as below a space.
  for (unsigned char c : flag)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

// Message 7 of 1200 bytes, with flags \Seen and \Flagged and 310 bytes of fields, becomes the
// parts 7, 1200, "\Seen \Flagged" and 310, then a newline and the 310 bytes. The length lets the
// fields hold tabs and newlines of their own. The input must ascend by UID, or decodeHeaderList
// drops the rest.
std::string encodeHeaderList(const std::vector<Listed>& listed, uint64_t modSeq) {
  // An estimate for reserving memory, not a limit: a message with many flags just makes the string
  // grow.
  size_t bytes = 64;
  for (const auto& m : listed) bytes += m.fields.size() + 48;
  std::string out;
  out.reserve(bytes);
  out += kHeaderListMagic;
  out += std::to_string(modSeq);
  out += '\n';
  char line[64];
  for (const auto& m : listed) {
    // At most 10 and 20 digits with two tabs, 32 characters in all, so the line is never cut and n
    // is its true length.
    int n = snprintf(line, sizeof line, "%u\t%llu\t", m.uid, static_cast<unsigned long long>(m.size));
    out.append(line, static_cast<size_t>(n));
    bool first = true;
    for (const auto& f : m.flags) {
      if (!isKeepableFlag(f)) continue;
      if (!first) out += ' ';
      out += f;
      first = false;
    }
    n = snprintf(line, sizeof line, "\t%zu\n", m.fields.size());
    out.append(line, static_cast<size_t>(n));
    out += m.fields;
  }
  return out;
}

// Reads decimal digits only, without sign or spaces. Nineteen digits always fit in 64 bits; twenty
// might not, so they are refused. *ok is only ever set to false: the caller starts it as true and
// can check once after several calls. The result means nothing when *ok is false.
uint64_t number(std::string_view s, bool* ok) {
  uint64_t v = 0;
  if (s.empty() || s.size() > 19) *ok = false;
  for (char c : s) {
    if (c < '0' || c > '9') {
      *ok = false;
      return 0;
    }
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

KeptList decodeHeaderList(std::shared_ptr<const std::string> text) {
  KeptList out;
  std::string_view all(*text);
  size_t pos = 0;
  if (all.substr(0, kHeaderListMagic.size()) == kHeaderListMagic) {
    size_t end = all.find('\n');
    bool ok = end != std::string_view::npos;
    if (ok) out.modSeq = number(all.substr(kHeaderListMagic.size(), end - kHeaderListMagic.size()), &ok);
    // With an unreadable first line the form of the records is unknown, so nothing is used and the
    // load starts from an empty list.
    if (!ok) return {};
    out.hasFlags = true;
    pos = end + 1;
  }
  uint32_t lastUID = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) break;
    std::string_view record = all.substr(pos, end - pos);
    pos = end + 1;
    std::string_view parts[4];
    size_t count = 0, at = 0;
    // Cuts the record at its tabs into at most four parts. A record with flags must give four and
    // one of the older form three; any other count ends the reading.
    while (count < 4) {
      size_t tab = record.find('\t', at);
      parts[count++] = record.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (count != (out.hasFlags ? 4u : 3u) || at > record.size()) break;
    bool ok = true;
    // The length is the last part in both forms: index 3 with flags, index 2 without. It is
    // compared below with the bytes left rather than added to pos, so a huge value cannot wrap
    // around.
    uint64_t uid = number(parts[0], &ok), size = number(parts[1], &ok), length = number(parts[count - 1], &ok);
    // A damaged tail is dropped; so is anything out of order.
    if (!ok || uid == 0 || uid > UINT32_MAX || uid <= lastUID || length > all.size() - pos) break;
    KeptHeader k;
    k.uid = lastUID = static_cast<uint32_t>(uid);
    k.size = size;
    if (out.hasFlags)
      for (const auto& f : tq::split(parts[2], ' '))
        if (!f.empty()) k.flags.push_back(f);
    // Each record shares the whole file's text instead of copying its fields, so that text stays
    // in memory as long as one header made from it does.
    k.block = text;
    k.fields = all.substr(pos, static_cast<size_t>(length));
    pos += static_cast<size_t>(length);
    out.headers.push_back(std::move(k));
  }
  return out;
}

}  // namespace

// Kept records are reused without checking which fields they hold. A field added here therefore
// appears only in headers fetched from then on, until the kept list is dropped.
const char* Imap4MessageRepository::listedHeaderFields() {
  return "FROM TO CC SUBJECT DATE MESSAGE-ID REPLY-TO IN-REPLY-TO REFERENCES SENDER MIME-VERSION CONTENT-TYPE "
         "RETURN-RECEIPT-TO";
}

// The repository has to be owned by a shared_ptr, because loading and making messages call
// shared_from_this.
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
  // The cast also accepts an Imap2Translator, which derives from Imap4Translator; any other kind
  // of translator gives null and raises.
  _translator = std::dynamic_pointer_cast<Imap4Translator>(translator);
  if (!_translator)
    tq::TQException::raise(tq::kInternalInconsistencyException, "%s is not an IMAP4 account", _host->host().c_str());
  _translator->setContextHost(_host);
  _translator->setMailbox(_folder);
}

Imap4MessageRepository::~Imap4MessageRepository() { closeSession(); }

// The loaded list stays, so headers can still be read without a session. The next call that needs
// the server logs in and selects the folder again.
void Imap4MessageRepository::closeSession() {
  std::lock_guard<std::recursive_mutex> g(lock());
  _translator->closeSession();
  _selected = false;
}

// Returns false so that callers can record the error and leave in one expression, as in "return
// fail(...)" or "done || fail(...)".
bool Imap4MessageRepository::fail(const std::string& text) {
  _error = text;
  return false;
}

std::string Imap4MessageRepository::title() { return _host->username() + "@" + _host->host() + " - " + _folder; }

Imap4Session* Imap4MessageRepository::session() { return session(nullptr, nullptr); }

// Gives a session with this folder selected, or null with the error recorded. The translator owns
// the session, so the pointer must not be kept beyond the locked call. An already selected session
// returns at once, leaving *selected unfilled and known uncalled; loadLocked clears _selected
// first to get a real selection.
Imap4Session* Imap4MessageRepository::session(ImapSelection* selected, const KnownVisit& known) {
  if (_translator->hasOpenSession() && _selected) return _translator->openSession();
  _selected = false;
  // Has to be asked before openSession, which may open one. QRESYNC is enabled once per login and
  // before the SELECT, which can name the known state only when it is enabled.
  bool fresh = !_translator->hasOpenSession();
  Imap4Session* s = _translator->openSession();
  if (!s) {
    fail(_translator->error().empty() ? std::string("unable to log in") : _translator->error());
    return nullptr;
  }
  // Where offered, the folder is reopened by what changed since the list
  // was kept (and the session follows changes with MODSEQ).
  if (fresh && !s->isEnabled("QRESYNC")) s->enable("QRESYNC");
  // Called only after the login, so waiting for the kept list overlaps with the network wait. It
  // must also come before the cache is given the new validity below, since it reads the old one.
  // Two zeros mean nothing is known.
  auto [knownValidity, knownModSeq] = known ? known() : std::pair<uint32_t, uint64_t>{0, 0};
  auto selection = s->selectFolder(_folder, knownValidity, knownModSeq);
  if (!selection) {
    fail(s->error());
    return nullptr;
  }
  std::string v = std::to_string(selection->uidValidity);
  if (_loaded && v != _uidValidity) {
    // Renumbered under us: nothing held may be used with the new UIDs.
    _loaded = false;
    _headers.clear();
    _messages.clear();
  }
  _uidValidity = v;
  _cache->setValidity(v);
  _selected = true;
  if (selected) *selected = std::move(*selection);
  return s;
}

bool Imap4MessageRepository::load() {
  std::lock_guard<std::recursive_mutex> g(lock());
  return loadLocked();
}

// A successful load is done once; after a failed one, the next call tries again.
bool Imap4MessageRepository::ensureLoaded() { return _loaded || loadLocked(); }

// Works in three steps: select the folder with the kept state, bring the kept list up to date,
// then make the headers and replace the old list. The caller holds the lock. A failed fetch
// returns before the replacement, so an earlier list stays in use unless session() has already
// dropped it as renumbered.
bool Imap4MessageRepository::loadLocked() {
  // What was kept is read while the session logs in (the cache is touched
  // by nothing else until the folder is selected); the SELECT needs it.
  std::weak_ptr<Imap4MessageRepository> weak = std::static_pointer_cast<Imap4MessageRepository>(shared_from_this());
  // The future of an async task waits in its destructor, so returning early after a failed login
  // still lets the reading finish before this object can go away.
  auto reading = std::async(std::launch::async, [this, weak] {
    KeptList k;
    if (auto list = _cache->headerList()) k = decodeHeaderList(std::make_shared<const std::string>(std::move(*list)));
    for (auto& h : k.headers)
      h.header = std::make_shared<RemoteHeader>(weak, h.uid, h.block, h.fields, h.size, h.flags);
    return k;
  });
  KeptList kept;
  bool read = false;
  uint32_t knownValidity = 0;
  auto known = [&]() -> std::pair<uint32_t, uint64_t> {
    kept = reading.get();
    read = true;
    // Without kept headers the known validity stays 0, so the server is not asked for changes to a
    // list that does not exist.
    if (!kept.headers.empty()) {
      bool ok = true;
      uint64_t v = number(_cache->validity(), &ok);
      if (ok && v <= UINT32_MAX) knownValidity = static_cast<uint32_t>(v);
    }
    // A list of the older form holds no flags to update, so its change number is given as 0 and
    // the flags are fetched in full.
    return {knownValidity, knownValidity && kept.hasFlags ? kept.modSeq : 0};
  };
  // A fresh SELECT: the count and UIDVALIDITY as they are now.
  _selected = false;
  ImapSelection selection;
  Imap4Session* s = session(&selection, known);
  if (!s) return false;
  if (!read) known();
  if (selection.uidValidity != knownValidity) kept = KeptList{};  // renumbered: dropped with the cache
  size_t downloadedBefore = _headersDownloaded;
  // A list kept at 812 with the server still at 812 starts as unchanged. One without flags, or
  // with another number, is written again in the present form.
  bool changed = !kept.hasFlags || kept.modSeq != selection.highestModSeq;

  std::vector<Listed> listed;
  if (kept.headers.empty()) {
    // Everything in one pipelined fetch.
    auto all = s->fetchHeaderList(listedHeaderFields(), "1:*");
    if (!all) return fail(s->error());
    _headersDownloaded += all->size();
    listed.reserve(all->size());
    for (auto& m : *all) listed.push_back(listedFrom(std::move(m)));
    changed = true;
  } else {
    bool resynchronized = false;
    if (selection.resynchronized) {
      // The server named what changed since the list was kept: the
      // messages expunged, and those whose flags changed or that are new.
      std::map<uint32_t, ImapFetchedMessage*> news;
      std::vector<uint32_t> missing;
      for (auto& m : selection.changed) {
        // A message can be both changed and expunged since the last visit; fetching its header
        // would ask for something that is gone.
        if (selection.hasVanished(m.uid)) continue;
        if (!kept.find(m.uid)) missing.push_back(m.uid);
        // Points into selection.changed, which must stay as it is until the merge below is done.
        news[m.uid] = &m;
      }
      std::optional<std::vector<ImapFetchedMessage>> more;
      if (!missing.empty()) {
        more = s->fetchHeaderList(listedHeaderFields(), Imap4Session::uidSet(missing));
        if (!more) return fail(s->error());
        _headersDownloaded += more->size();
      }
      listed.reserve(kept.headers.size() + (more ? more->size() : 0));
      for (auto& k : kept.headers) {
        if (selection.hasVanished(k.uid)) {
          changed = true;
          continue;
        }
        // Moving carries the header made ahead along with its block, so an unchanged message costs
        // no new parsing.
        Listed m = std::move(k);
        if (auto n = news.find(m.uid); n != news.end()) {
          if (n->second->flags != m.flags) changed = true;
          m.flags = n->second->flags;
        }
        listed.push_back(std::move(m));
      }
      if (more) {
        for (auto& m : *more) listed.push_back(listedFrom(std::move(m)));  // their flags as fetched, after the SELECT
        // Both the search in KeptList and the reading of the kept file need ascending UIDs;
        // unsorted, the file would lose everything from the first misplaced record on.
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
        changed = true;
      }
      // Checks the result against the server's count: 100 kept, 2 vanished and 3 new must make
      // 101. With any other number the merged list is not used and the UIDs are fetched in full.
      resynchronized = listed.size() == selection.exists;
      if (!resynchronized) {
        TQ_LOG_WARNING(className(), "%s: the changes the server named do not add up to its %u messages; listed afresh",
                       title().c_str(), selection.exists);
        // The kept headers were moved into listed: take them back.
        kept.headers = std::move(listed);
        // A moved-from vector has no promised contents, and the full listing below appends to it.
        listed.clear();
      }
    }
    if (!resynchronized) {
      // Only the UIDs and flags, then the headers not kept.
      auto summaries = s->fetchUIDsAndFlags();
      if (!summaries) return fail(s->error());
      std::vector<uint32_t> missing;
      for (const auto& m : *summaries)
        if (m.uid != 0 && !kept.find(m.uid)) missing.push_back(m.uid);
      // Keyed by UID, because the reply may leave out messages expunged since the summaries were
      // fetched.
      std::map<uint32_t, Listed> fetched;
      if (!missing.empty()) {
        auto more = s->fetchHeaderList(listedHeaderFields(), Imap4Session::uidSet(missing));
        if (!more) return fail(s->error());
        _headersDownloaded += more->size();
        for (auto& m : *more) fetched[m.uid] = listedFrom(std::move(m));
      }
      changed = true;
      for (auto& m : *summaries) {
        if (m.uid == 0) continue;
        Listed l;
        if (auto f = fetched.find(m.uid); f != fetched.end()) {
          l = std::move(f->second);
        } else if (KeptHeader* k = kept.find(m.uid)) {
          // Copied rather than moved, so a UID named twice still finds its fields the second time.
          l = *k;
          k->header.reset();  // one header per message, should the server name a UID twice
        } else {
          continue;  // gone between the two fetches
        }
        // The server's flags replace the kept ones, which may date from an earlier session.
        l.flags = std::move(m.flags);
        listed.push_back(std::move(l));
      }
    }
  }

  std::vector<std::shared_ptr<RemoteHeader>> headers;
  headers.reserve(listed.size());
  auto self = std::static_pointer_cast<Imap4MessageRepository>(shared_from_this());
  for (auto& m : listed) {
    if (!m.header) {
      headers.push_back(std::make_shared<RemoteHeader>(self, m.uid, m.block, m.fields, m.size, m.flags));
      continue;
    }
    // Made ahead: only the flags may have changed since.
    m.header->setNotifiesObservers(false);
    m.header->setFlagsFromServer(m.flags);
    m.header->setNotifiesObservers(true);
    // Only the header pointer leaves the entry; its UID, flags and fields are still needed when
    // the list is encoded below.
    headers.push_back(std::move(m.header));
  }
  // Written again only when it changed (a reopen usually finds nothing new).
  if (changed || _headersDownloaded != downloadedBefore)
    _cache->storeHeaderList(encodeHeaderList(listed, selection.highestModSeq));
  setHeaders(std::move(headers));
  _loaded = true;
  _error.clear();
  return true;
}

// Keeps _headers and _messages the same length, with each header's index equal to its position.
// Message objects made earlier are let go, since their index may no longer be right;
// messageAtIndex makes new ones.
void Imap4MessageRepository::setHeaders(std::vector<std::shared_ptr<RemoteHeader>> headers) {
  _headers = std::move(headers);
  for (size_t i = 0; i < _headers.size(); ++i) _headers[i]->setIndex(i);
  _messages.assign(_headers.size(), nullptr);
}

size_t Imap4MessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> g(lock());
  // A failed load is not raised: the count is then 0 and headers() is empty, with the reason left
  // in the error text.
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
  // Loads the list and raises for an index out of range, so the lookup in _messages below stays
  // within bounds.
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

// Looks in the cache first, then fetches from the server and keeps a copy. Failing to keep it only
// logs a warning, and the bytes are returned all the same.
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

// The server is asked first and the listed header changes only after it agreed, so a refusal
// leaves the list as it was.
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
  // Cleared so that an error found after setDeleted comes from this change and not from an earlier
  // call.
  _error.clear();
  header->setDeleted(flag);
  // The header stays marked only when the server took it.
  return header->isDeleted() == flag && _error.empty();
}

bool Imap4MessageRepository::deleteMessageAtIndex(size_t index) {
  return deleteMessagesAtIndicesFailureIndex({index}, nullptr);
}

// Checks every index before contacting the server, so one index out of range means that nothing is
// deleted. All UIDs go in one request; if it fails, the first index is reported, whichever message
// caused it.
bool Imap4MessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  std::unique_lock<std::recursive_mutex> g(lock());
  if (!ensureLoaded()) {
    if (failureIndex) *failureIndex = indices.empty() ? 0 : indices.front();
    return false;
  }
  // Indices name the messages as listed before the deletion.
  std::vector<uint32_t> uids;
  // A set, so an index given twice still removes one header.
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
  // Deleting indices 1 and 3 of five leaves the old 0, 2 and 4 as 0, 1 and 2. The kept header list
  // is not rewritten here; the next load leaves out what the server no longer has.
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
      // Posted for each message before it is sent and with the lock held, so an observer must not
      // wait for another thread that needs this repository.
      tq::NotificationCenter::defaultCenter().post(kMessageWillAppendNotification, this, info);
      std::string text = message->header()->description() + message->body()->stringValue().value_or("");
      Imap4Session* s = session();
      if (!s || !s->append(_folder, text)) {
        if (s) fail(s->error());
        // Messages sent before the failing one stay in the server's folder, but the list is not
        // loaded again, because the exception skips that step.
        tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to append message to mailbox %s: %s",
                               _folder.c_str(), _error.c_str());
      }
    }
    // The new messages' UIDs are the server's to give: list again.
    loadLocked();
  }
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
}

// Within one account (same host, user and port) the server moves the messages itself and nothing
// is downloaded. Any other source, this same repository included, takes the general way of the
// base class.
bool Imap4MessageRepository::transferMessagesAtIndicesFromRepository(const IndexList& indices,
                                                                     MessageRepository& source) {
  auto* other = dynamic_cast<Imap4MessageRepository*>(&source);
  bool sameAccount = other && other != this && other->_host->host() == _host->host() &&
                     other->_host->username() == _host->username() && other->_host->port() == _host->port();
  if (!sameAccount) return MessageRepository::transferMessagesAtIndicesFromRepository(indices, source);
  {
    // Takes both locks together without deadlock, even when another thread transfers in the
    // opposite direction.
    std::scoped_lock guard(lock(), other->lock());
    std::vector<uint32_t> uids;
    // Collects all UIDs first; an index out of range raises here, before a message has moved.
    for (size_t index : indices) uids.push_back(other->uidAtIndex(index));
    // The source's session is used because the UIDs belong to the folder selected there.
    Imap4Session* s = other->session();
    if (!s || !s->moveMessagesWithUIDs(uids, _folder)) {
      if (s) other->fail(s->error());
      // The failure happened in the source's session, but the caller asks this repository for the
      // error.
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
  // Needs a login but not this folder selected, so openSession is used directly instead of
  // session().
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

// Does not change _folder: after its own folder is renamed, this object would still select the old
// name.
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
  // Posted after a failed load too, so observers are told in either case; the result goes only to
  // the caller.
  postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
  return ok;
}

}  // namespace mirabox
