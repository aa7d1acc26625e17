// BerkleyMessageRepository: the scan into tables, lazily read bodies, one
// append per batch, whole-file rewrites for deletion and header write-back,
// and the table arithmetic that follows each change.
#include "store/BerkleyMessageRepository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/FileDescriptor.h"
#include "foundation/FileManager.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "message/LazyCachedBody.h"
#include "store/MboxScanner.h"
#include "store/MboxSearch.h"
#include "store/RepositoryBodySource.h"
#include "store/TableMapping.h"

namespace mirabox {

// Keeps an mbox file and its in-memory description in step. Parallel tables hold a header and a
// body offset per message, and the message offsets have one extra entry, the end of the file, so
// that message i spans entry i to entry i + 1. Reads look up the range of a message in these
// tables and fetch its bytes from the file. Changes write the file first and alter the tables only
// once that has succeeded. The identity in _mailboxDate ties the tables to one state of the file,
// and is compared before the tables are relied on for reading or changing it.
BerkleyMessageRepository::BerkleyMessageRepository(std::string path) : _path(std::move(path)) {
  if (_path.empty())
    tq::TQException::raise(tq::kInternalInconsistencyException, "[%s %s]: required argument not supplied: %s, %s:%d",
                           "BerkleyMessageRepository", "initWithPath:", "path", "BerkleyMessageRepository.cpp",
                           __LINE__);
}

// The observer was added under this pointer, so it is removed under the same one. The callback
// itself holds just a weak pointer and does nothing once the repository is gone.
BerkleyMessageRepository::~BerkleyMessageRepository() { tq::NotificationCenter::defaultCenter().removeObserver(this); }

// Construction and filling are separate steps: initialize() calls shared_from_this(), which needs
// a shared_ptr that already owns the object and would throw inside the constructor. A repository
// made without initialize() has no tables and hears of no header changes.
std::shared_ptr<BerkleyMessageRepository> BerkleyMessageRepository::repositoryWithPath(const std::string& path) {
  auto repository = std::make_shared<BerkleyMessageRepository>(path);
  repository->initialize();
  return repository;
}

void BerkleyMessageRepository::initialize() {
  std::weak_ptr<BerkleyMessageRepository> weak = std::static_pointer_cast<BerkleyMessageRepository>(shared_from_this());
  tq::NotificationCenter::defaultCenter().addObserver(this, kHeaderUpdatedNotification, nullptr,
                                                      [weak](const tq::Notification& n) {
                                                        // Locking the weak pointer keeps the repository
                                                        // alive for the length of the call. A strong capture
                                                        // would keep it alive for as long as the observer is
                                                        // registered.
                                                        if (auto self = weak.lock()) self->headerUpdated(n);
                                                      });
  MboxFile::removeAbandonedTemporaries(_path);
  load();
}

// A missing file counts as an empty mailbox and raises nothing; other failures to open or read it
// are raised by parse().
void BerkleyMessageRepository::load() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (MboxFile::identityOfPath(_path))
    parse();
  else
    clearTables();
}

// For a path such as /mail/Active.mbox/mbox the title is "Active". When the enclosing directory
// does not end in ".mbox", the whole path serves as the title.
std::string BerkleyMessageRepository::title() {
  std::string dir = tq::deletingLastPathComponent(_path);
  if (tq::hasSuffix(dir, ".mbox")) return tq::deletingPathExtension(tq::lastPathComponent(dir));
  return _path;
}

// Callers may still hold the old headers, so these are silenced before they leave the tables. The
// single 0 left in _messageOffsets is the end of an empty file and keeps that table one entry
// longer than _bodyOffsets.
void BerkleyMessageRepository::clearTables() {
  for (const auto& h : _headers)
    if (h) h->setNotifiesObservers(false);
  _messageOffsets.assign(1, 0);
  _bodyOffsets.clear();
  _headers.clear();
  _observed.clear();
  _truncated.clear();
  _messages.clear();
  _mailboxDate.reset();
}

// The size is bookkeeping that follows a write, not an edit by the user, so it is set with
// notification off. The former setting is put back, which leaves a header that was already quiet
// as it was.
void BerkleyMessageRepository::setSizeQuietly(Header& header, uint64_t size) {
  bool notify = header.notifiesObservers();
  header.setNotifiesObservers(false);
  header.setSize(size);
  header.setNotifiesObservers(notify);
}

void BerkleyMessageRepository::observe(const std::shared_ptr<Header>& header) { _observed.insert(header.get()); }

// Both sets hold bare addresses. A header must be taken out before it can be freed, or a later
// header at the same address would be taken for it.
void BerkleyMessageRepository::forget(const Header* header) {
  _observed.erase(header);
  _truncated.erase(header);
}

void BerkleyMessageRepository::parse() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  clearTables();
  std::string why;
  tq::FileDescriptor file(tq::FileManager::openMailboxFile(_path, O_RDONLY, 0, &why));
  const int fd = file.get();
  if (!file) {
    // The file can vanish between the check in load() and the open. The tables are already clear
    // here, so returning leaves an empty mailbox. errno has to be tested before another call can
    // change it.
    if (errno == ENOENT) return;
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: %s", why.c_str());
    tq::TQException::raise(tq::kFileException, "%s", why.c_str());
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The error text is taken before the descriptor is closed, since closing may change errno.
    std::string why = strerror(errno);
    file.reset();
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: Unable to examine %s: %s", _path.c_str(), why.c_str());
    tq::TQException::raise(tq::kFileException, "Unable to open file %s: %s", _path.c_str(), why.c_str());
  }
  // The scan stops at the size seen by fstat, and the identity stored at the end comes from the
  // same stat. Bytes that another program adds during the scan are therefore left out of the
  // tables, and the changed identity leads to a reread later.
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Drops the 0 that clearTables() left, as the scan adds each message's start and the end of the
  // file follows after it.
  _messageOffsets.clear();
  std::string reason;
  bool ok = MboxScanner::scanFile(
      fd, 0, size,
      [&](const MboxScanner::MessageBounds& b, std::string_view text, bool complete) {
        auto header = Header::headerWithString(text);
        header->setNotifiesObservers(false);
        header->setIndex(_headers.size());
        // An incomplete header is readable but must not be written back: the text made from it
        // would replace the full header in the file. writeHeaderBack() refuses the headers in this
        // set.
        if (!complete) _truncated.insert(header.get());
        _messageOffsets.push_back(b.start);
        _bodyOffsets.push_back(b.bodyOffset);
        _headers.push_back(std::move(header));
      },
      &reason);
  file.reset();
  if (!ok) {
    // A failed scan has filled the tables in part and without the closing end entry, so they are
    // emptied before the exception leaves.
    clearTables();
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: Unable to read file %s: %s", _path.c_str(),
                 reason.c_str());
    tq::TQException::raise(tq::kFileException, "Unable to read file %s: %s", _path.c_str(), reason.c_str());
  }
  _messageOffsets.push_back(size);
  for (size_t i = 0; i < _headers.size(); ++i) {
    // With offsets 0, 120 and 300 the two messages get sizes 120 and 180. The last size relies on
    // the file size having been added as the final entry. Notification is switched on only after
    // the size is set.
    _headers[i]->setSize(_messageOffsets[i + 1] - _messageOffsets[i]);
    _headers[i]->setNotifiesObservers(true);
    observe(_headers[i]);
  }
  _mailboxDate = MboxFile::Identity::ofStat(st);
}

// Null means that there is nothing to release, not that the hold was refused. A refusal is
// expected as a TQException, which the deletion, the header write-back and the body replacement
// catch and report in their own ways.
std::unique_ptr<MailboxLock::Hold> BerkleyMessageRepository::holdMailbox(bool) { return nullptr; }

BerkleyMessageRepository::DeleteFailure BerkleyMessageRepository::lastDeleteFailure() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _deleteFailure;
}

void BerkleyMessageRepository::setBodiesKeepTheirLastEmptyLine(bool flag) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _bodiesKeepLastEmptyLine = flag;
}

// Takes off the empty line that parts messages but keeps the body's own last line end: "hi\n\n"
// gives 3 bytes and "hi\r\n\r\n" gives 4. A range that is just one line end is an empty body and
// gives 0. Text without such a gap keeps its full length.
size_t BerkleyMessageRepository::bodyLengthWithoutSeparator(std::string_view range) {
  size_t n = range.size();
  if (tq::hasSuffix(range, "\n\n")) return n - 1;
  if (tq::hasSuffix(range, "\r\n\r\n")) return n - 2;  // a file written with CRLF line ends
  if (range == "\n" || range == "\r\n") return 0;
  return n;
}

void BerkleyMessageRepository::reread() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  flushMessageCache();
  parse();
}

// Returns true only when the tables were read again, after which indices obtained earlier may name
// other messages. If the file is missing, the tables stay as they are and the result is false.
bool BerkleyMessageRepository::update() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto now = MboxFile::identityOfPath(_path);
  if (!now) return false;
  if (_mailboxDate && *now == *_mailboxDate) return false;
  reread();
  return true;
}

bool BerkleyMessageRepository::fileIsUnchanged() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto now = MboxFile::identityOfPath(_path);
  // No file now and none when the tables were made also counts as unchanged. Callers that go on to
  // dereference _mailboxDate must therefore check it separately.
  if (!now || !_mailboxDate) return !now && !_mailboxDate;
  return *now == *_mailboxDate;
}

// Accepts the file as it stands without reading it, so the caller must know that the tables
// already describe it. Otherwise a change by another program would go unnoticed.
void BerkleyMessageRepository::updateTimeStamp() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _mailboxDate = MboxFile::identityOfPath(_path);
}

void BerkleyMessageRepository::flushMessageCache() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _messages.clear();
}

// Cached lazy bodies carry their own file offset, which has to move along with the tables. The
// index is the first message whose body moved: the changed message itself after a header
// write-back, the one after it when a body was replaced.
void BerkleyMessageRepository::adjustMessagesWithOffsetStartingWithIndex(int64_t delta, size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (delta == 0) return;
  for (auto& [i, message] : _messages) {
    if (i < index) continue;
    if (auto body = std::dynamic_pointer_cast<LazyCachedBody>(message->body())) body->adjustWithOffset(delta);
  }
}

void BerkleyMessageRepository::checkIndex(size_t index, const char* operation) {
  // The count comes from _bodyOffsets, which has one entry per message. _messageOffsets would give
  // one too many.
  size_t count = _bodyOffsets.size();
  if (index >= count)
    tq::TQException::raise(tq::kRangeException, "%s %s: index (%zu) beyond bounds (%zu)", className(), operation, index,
                           count);
}

size_t BerkleyMessageRepository::numberOfMessages() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _bodyOffsets.size();
}

// Does no bounds check and takes no lock; callers hold _lock and have made sure of the index.
std::shared_ptr<Header> BerkleyMessageRepository::headerAt(size_t index) { return _headers[index]; }

HeaderList BerkleyMessageRepository::headers() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  HeaderList list;
  list.reserve(_bodyOffsets.size());
  for (size_t i = 0; i < _bodyOffsets.size(); ++i) list.push_back(headerAt(i));
  return list;
}

std::shared_ptr<Header> BerkleyMessageRepository::headerAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "headerAtIndex:");
  return headerAt(index);
}

std::optional<size_t> BerkleyMessageRepository::currentIndexOfHeader(const Header& header) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  size_t i = header.index();
  // The index stored in the header is tried first and trusted only if that slot holds this very
  // object. Otherwise the table is searched by address, so an equal copy of a header is not found.
  if (i < _headers.size() && _headers[i].get() == &header) return i;
  for (size_t j = 0; j < _headers.size(); ++j)
    if (_headers[j].get() == &header) return j;
  return std::nullopt;
}

std::shared_ptr<Message> BerkleyMessageRepository::makeMessage(size_t index) {
  auto header = headerAt(index);
  // The body source gets a weak pointer, so a message that a caller keeps does not by itself keep
  // the repository alive.
  std::weak_ptr<BerkleyMessageRepository> weak = std::static_pointer_cast<BerkleyMessageRepository>(shared_from_this());
  auto source = std::make_shared<RepositoryBodySource>(weak, header, _path);
  // The length runs to the start of the next message and so includes the separating empty line,
  // which readBodyOfHeader() takes off unless it is told to keep it.
  auto body =
      std::make_shared<LazyCachedBody>(source, _bodyOffsets[index], _messageOffsets[index + 1] - _bodyOffsets[index]);
  body->setNotifiesObservers(_notifiesObservers);
  return Message::messageWithHeaderBody(header, body);
}

std::shared_ptr<Message> BerkleyMessageRepository::messageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "messageAtIndex:");
  auto it = _messages.find(index);
  if (it != _messages.end()) return it->second;
  auto message = makeMessage(index);
  // Caching makes later calls return the same object until the cache is flushed, and lets the
  // offset adjustments reach its body.
  _messages[index] = message;
  return message;
}

// Uses a cached message if there is one but never adds to the cache, so a walk over many messages
// does not leave them all in memory.
std::shared_ptr<Message> BerkleyMessageRepository::transientMessageAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "messageAtIndex:");
  auto it = _messages.find(index);
  if (it != _messages.end()) return it->second;
  return makeMessage(index);
}

std::string BerkleyMessageRepository::escapedBody(std::string_view body) {
  // The usual body has no such line and is returned after one search, without the line by line
  // copy.
  if (!tq::hasPrefix(body, "From ") && body.find("\nFrom ") == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size() + 64);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t lf = body.find('\n', pos);
    size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
    std::string_view line = body.substr(pos, end - pos);
    // A line that begins with "From " would be read as the start of another message, so "a\nFrom
    // b\n" is stored as "a\n>From b\n". Lines that already begin with ">From " are left alone, and
    // nothing here takes the mark off again.
    if (tq::hasPrefix(line, "From ")) out += '>';
    out += line;
    pos = end;
  }
  return out;
}

void BerkleyMessageRepository::setAppendJournal(MboxFile::AppendJournal journal) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _appendJournal = std::move(journal);
}

void BerkleyMessageRepository::appendMessage(const std::shared_ptr<Message>& message) { appendMessages({message}); }

// Builds the bytes of the whole batch in memory with offsets relative to its start, writes them
// with one append, and only then adds the rows to the tables. If the append fails, the exception
// leaves no rows for messages that were not written.
void BerkleyMessageRepository::appendMessages(const MessageList& messages) {
  if (messages.empty()) return;
  auto hold = holdMailbox(/*createMissing=*/true);
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // The new rows are added behind the existing ones, so those must describe the present file
  // before anything is planned.
  if (!fileIsUnchanged()) reread();
  // Before anything is written: a lazy table that turns out damaged raises here.
  _messageOffsets.materialize();
  _bodyOffsets.materialize();
  struct Planned {
    std::shared_ptr<Header> header;
    uint64_t start, body, end;
  };
  std::vector<Planned> planned;
  planned.reserve(messages.size());
  std::string bytes;
  auto self = weak_from_this();
  for (const auto& message : messages) {
    // Posted before the message is copied, and for each message before the file is touched. An
    // observer can thus hear of a message whose append then fails.
    if (_notifiesObservers)
      tq::NotificationCenter::defaultCenter().post(kMessageWillAppendNotification, this,
                                                   {{kMessageKey, message}, {kDestinationRepositoryKey, self}});
    // A copy is stored because the "From " line, index and size set below belong to this mailbox;
    // the caller's own header stays as it was.
    auto header = message->header()->copy();
    header->setNotifiesObservers(false);
    const auto& lines = header->lines();
    // The "From " line is what marks the start of a message in an mbox file. Without it the
    // message would be read as part of the one before it.
    if (lines.empty() || !tq::hasPrefix(lines.front(), "From ")) header->prependOther(Header::defaultMailFrom());
    uint64_t start = bytes.size();
    bytes += header->descriptionWithNewline(true);
    uint64_t body = bytes.size();
    std::optional<std::string> data = message->body() ? message->body()->dataValue() : std::nullopt;
    bytes += escapedBody(data ? *data : std::string());
    // Every message ends with a line feed and one empty line, the form that
    // other mail programs take as the gap between two messages; the empty
    // line is not read back as part of the body.
    if (bytes.size() > body && bytes.back() != '\n') bytes += '\n';
    // The body "hi" becomes "hi\n\n" and is read back as "hi\n". An empty body gets just this one
    // line feed and is read back as empty.
    bytes += '\n';
    planned.push_back(Planned{std::move(header), start, body, bytes.size()});
  }
  MboxFile::AppendResult result;
  std::string reason;
  if (!MboxFile::append(_path, bytes, &result, &reason, _appendJournal)) {
    TQ_LOG_ERROR(className(), "%s", reason.c_str());
    tq::TQException::raise(tq::kFileException, "%s", reason.c_str());
  }
  size_t firstNew = _bodyOffsets.size();
  if (result.addedLineFeed) {
    _messageOffsets.setBack(_messageOffsets.back() + 1);
    if (firstNew > 0 && _headers[firstNew - 1])
      setSizeQuietly(*_headers[firstNew - 1], _headers[firstNew - 1]->size() + 1);
  }
  uint64_t base = result.oldSize;
  for (auto& p : planned) {
    // The old end entry becomes the start of the new message, and the new end goes behind it. With
    // a base of 1000 and messages of 300 and 200 bytes, the table ends in 1000, 1300, 1500.
    _messageOffsets.setBack(base + p.start);
    _messageOffsets.push_back(base + p.end);
    _bodyOffsets.push_back(base + p.body);
    p.header->setIndex(_headers.size());
    p.header->setSize(p.end - p.start);
    p.header->setNotifiesObservers(true);
    observe(p.header);
    _headers.push_back(std::move(p.header));
  }
  _mailboxDate = result.after;
  // Called once the tables and the identity describe the new file, with the index of the first
  // added message.
  didAppend(firstNew);
  if (_notifiesObservers) postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
}

bool BerkleyMessageRepository::deleteMessageAtIndex(size_t index) {
  return deleteMessagesAtIndicesFailureIndex({index}, nullptr);
}

// Writes a new file from the runs of kept messages and then rebuilds the tables to match. Order
// and duplicates in the request do not matter: 3, 1, 3 is handled as 1, 3. A refused hold, a bad
// index or a failed rewrite gives false, with the cause in _deleteFailure and an index in
// failureIndex.
bool BerkleyMessageRepository::deleteMessagesAtIndicesFailureIndex(const IndexList& indices, size_t* failureIndex) {
  if (indices.empty()) return true;
  IndexList sorted = indices;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::unique_ptr<MailboxLock::Hold> hold;
  try {
    hold = holdMailbox();
  } catch (const tq::TQException& e) {
    TQ_LOG_ERROR(className(), "Exception while deleting a message: %s", e.reason().c_str());
    std::lock_guard<std::recursive_mutex> guard(_lock);
    _deleteFailure = DeleteFailure{e.reason(), std::nullopt};
    if (failureIndex) *failureIndex = indices.front();
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(_lock);
  _deleteFailure = DeleteFailure{};
  size_t failing = indices.front();
  std::optional<size_t> atFault;
  try {
    // The caller chose the indices from the present tables. After a reread they could name other
    // messages, so the deletion is refused; the handler below rereads for the next attempt.
    if (!fileIsUnchanged())
      tq::TQException::raise(tq::kInternalInconsistencyException, "The mailbox %s was changed by another program",
                             _path.c_str());
    _messageOffsets.materialize();
    _bodyOffsets.materialize();
    size_t count = _bodyOffsets.size();
    // Every index is checked before the first notification or write, so one bad index means that
    // nothing is deleted.
    for (size_t index : sorted) {
      failing = index;
      checkIndex(index, "deleteMessagesAtIndices:failureIndex:");
    }
    // The loop left this at the last index checked. A failure that cannot be tied to one message
    // is reported against the first index the caller gave.
    failing = indices.front();
    // Each message as its own, held only for its notification (the
    // cached one when there is one), so that deleting many messages does
    // not keep a body for each.
    if (_notifiesObservers)
      for (size_t index : sorted)
        tq::NotificationCenter::defaultCenter().post(kMessageWillDeleteNotification, this,
                                                     {{kMessageKey, transientMessageAtIndex(index)}});
    // Each piece is a run of kept messages: pieceIndex holds the deleted
    // message after it (the failure index callers get), pieceFirst the
    // first message of the run (the one a report names).
    std::vector<MboxFile::Piece> pieces;
    IndexList pieceIndex, pieceFirst;
    uint64_t copyPosition = 0;
    size_t firstKept = 0;
    // With offsets 0, 100, 250, 400 and message 1 deleted, the first run is bytes 0 to 100 and the
    // tail below adds 250 to 400. Neighbouring deleted messages leave no gap between them and so
    // add no piece.
    for (size_t index : sorted) {
      if (_messageOffsets[index] > copyPosition) {
        pieces.push_back(MboxFile::Piece::range(copyPosition, _messageOffsets[index] - copyPosition));
        pieceIndex.push_back(index);
        pieceFirst.push_back(firstKept);
      }
      copyPosition = _messageOffsets[index + 1];
      firstKept = index + 1;
    }
    uint64_t end = _messageOffsets.back();
    if (end > copyPosition) {
      pieces.push_back(MboxFile::Piece::range(copyPosition, end - copyPosition));
      pieceIndex.push_back(indices.front());
      pieceFirst.push_back(firstKept);
    }
    MboxFile::Identity after;
    std::string reason;
    // Starts beyond the last piece, so that a failure not linked to a piece is not blamed on a
    // message.
    size_t failedPiece = pieces.size();
    if (!MboxFile::rewrite(_path, pieces, &*_mailboxDate, &after, &reason, &failedPiece)) {
      if (failedPiece < pieceIndex.size()) {
        failing = pieceIndex[failedPiece];
        atFault = pieceFirst[failedPiece];
      }
      tq::TQException::raise(tq::kInternalInconsistencyException, "Unable to move new mailbox to %s: %s", _path.c_str(),
                             reason.c_str());
    }
    // The tables of the new file: the kept messages move down by the bytes
    // removed before them.
    std::vector<uint64_t> messageOffsets, bodyOffsets;
    HeaderList headers;
    std::unordered_map<size_t, std::shared_ptr<Message>> cache;
    // The indices are unique and within range by now, so these subtractions cannot wrap below
    // zero.
    messageOffsets.reserve(count + 1 - sorted.size());
    bodyOffsets.reserve(count - sorted.size());
    headers.reserve(count - sorted.size());
    uint64_t removed = 0;
    size_t k = 0;
    for (size_t i = 0; i < count; ++i) {
      if (k < sorted.size() && sorted[k] == i) {
        removed += _messageOffsets[i + 1] - _messageOffsets[i];
        if (_headers[i]) forget(_headers[i].get());
        ++k;
        continue;
      }
      size_t newIndex = headers.size();
      // Continuing the example, removed is 150 after message 1, so message 2 moves from 250 to 100
      // and the new end is 400 - 150 = 250.
      messageOffsets.push_back(_messageOffsets[i] - removed);
      bodyOffsets.push_back(_bodyOffsets[i] - removed);
      if (_headers[i]) _headers[i]->setIndex(newIndex);
      headers.push_back(_headers[i]);
      auto cached = _messages.find(i);
      if (cached != _messages.end()) {
        if (auto body = std::dynamic_pointer_cast<LazyCachedBody>(cached->second->body()))
          body->adjustWithOffset(-static_cast<int64_t>(removed));
        cache[newIndex] = cached->second;
      }
    }
    messageOffsets.push_back(end - removed);
    _messageOffsets = std::move(messageOffsets);
    _bodyOffsets = std::move(bodyOffsets);
    _headers = std::move(headers);
    _messages = std::move(cache);
    _mailboxDate = after;
    // The indices passed on are the old ones in ascending order, while the tables are already the
    // new ones.
    didDelete(sorted);
    if (_notifiesObservers) postNotificationToMainThread(kMessageRepositoryUpdatedNotification, this);
    return true;
  } catch (const tq::TQException& e) {
    TQ_LOG_ERROR(className(), "Exception while deleting a message: %s", e.reason().c_str());
    _deleteFailure = DeleteFailure{e.reason(), atFault};
    if (failureIndex) *failureIndex = failing;
    if (!fileIsUnchanged()) reread();
    return false;
  }
}

// Raises for an index out of range, unlike the deletion, which returns false. The result true says
// that the flag was set on the header, not that it has reached the file.
bool BerkleyMessageRepository::markMessageDeletedAtIndex(bool flag, size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "markMessageDeleted:atIndex:");
  headerAt(index)->setDeleted(flag);
  return true;
}

void BerkleyMessageRepository::headerUpdated(const tq::Notification& notification) {
  if (!notification.sender) return;
  std::unique_ptr<MailboxLock::Hold> hold;
  try {
    hold = holdMailbox();
  } catch (const tq::TQException& e) {
    // The change stays in the header; it is written with the next change.
    TQ_LOG_ERROR(className(), "Unable to write a changed header to %s: %s", _path.c_str(), e.reason().c_str());
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(_lock);
  // The sender may be a header of another repository. Its address is looked up among the observed
  // ones before it is used as a Header.
  if (!_observed.count(notification.sender)) return;
  auto index = currentIndexOfHeader(*static_cast<const Header*>(notification.sender));
  if (!index) {
    TQ_LOG_ERROR(className(), "Header <Header:0x%lx> not found in repository: %s",
                 reinterpret_cast<unsigned long>(notification.sender), _path.c_str());
    return;
  }
  writeHeaderBack(*index);
}

// Called with _lock held. Replaces the header text of message i between two ranges copied from the
// old file. When it gives up, it logs the reason and leaves the tables alone; the change then
// lives in the header object only.
void BerkleyMessageRepository::writeHeaderBack(size_t i) {
  auto header = _headers[i];
  if (_truncated.count(header.get())) {
    TQ_LOG_ERROR(className(), "The header of message %zu in %s is too long to be written back", i, _path.c_str());
    return;
  }
  if (!_mailboxDate) {
    TQ_LOG_ERROR(className(), "Unable to write a header back to %s: the mailbox file is missing", _path.c_str());
    return;
  }
  std::string text = header->description();
  uint64_t start = _messageOffsets[i], bodyStart = _bodyOffsets[i], end = _messageOffsets.back();
  std::vector<MboxFile::Piece> pieces;
  pieces.push_back(MboxFile::Piece::range(0, start));
  pieces.push_back(MboxFile::Piece::literal(text));
  pieces.push_back(MboxFile::Piece::range(bodyStart, end - bodyStart));
  MboxFile::Identity after;
  std::string reason;
  if (!MboxFile::rewrite(_path, pieces, &*_mailboxDate, &after, &reason)) {
    TQ_LOG_ERROR(className(), "Unable to write the header of message %zu back to %s: %s", i, _path.c_str(),
                 reason.c_str());
    return;
  }
  // If the header ran from 1000 to 1400 and its new text has 420 bytes, delta is 20. The start of
  // message i stays at 1000, its body moves to 1420, and all later starts, bodies and the file end
  // move by 20.
  int64_t delta = static_cast<int64_t>(text.size()) - static_cast<int64_t>(bodyStart - start);
  _bodyOffsets.addFrom(i, delta);
  _messageOffsets.addFrom(i + 1, delta);
  // A negative delta works too: unsigned addition wraps, so 500 plus a delta of -20 gives 480.
  setSizeQuietly(*header, header->size() + static_cast<uint64_t>(delta));
  adjustMessagesWithOffsetStartingWithIndex(delta, i);
  _mailboxDate = after;
  if (_notifiesObservers) postNotificationToMainThread(kMessageCountUpdatedNotification, this);
}

// Finds the message by its header rather than by a remembered index, so a message still reads
// correctly after deletions have moved it. Failures are returned as false with a reason.
bool BerkleyMessageRepository::readBodyOfHeader(const std::shared_ptr<Header>& header, std::string& out,
                                                std::string* reason) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto index = currentIndexOfHeader(*header);
  if (!index) {
    if (reason) *reason = tq::stringWithFormat("The message is no longer in the mailbox %s", _path.c_str());
    return false;
  }
  // Refuses instead of rereading, because a reread would replace the headers and this one would no
  // longer be found.
  if (!fileIsUnchanged()) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s was changed by another program", _path.c_str());
    return false;
  }
  uint64_t start, stop;
  try {
    start = _bodyOffsets[*index];
    stop = _messageOffsets[*index + 1];
  } catch (const tq::TQException& e) {
    if (reason) *reason = e.reason();
    return false;
  }
  if (!MboxFile::readRange(_path, start, stop - start, out, reason)) return false;
  if (!_bodiesKeepLastEmptyLine) out.resize(bodyLengthWithoutSeparator(out));
  return true;
}

// Swaps the body between two copied ranges of the old file. The bytes are escaped and ended here,
// so written can exceed the length passed in: "hi" is stored as 4 bytes.
bool BerkleyMessageRepository::replaceBodyOfHeader(const std::shared_ptr<Header>& header, std::string_view bytes,
                                                   uint64_t* written, std::string* reason) {
  std::unique_ptr<MailboxLock::Hold> hold;
  try {
    hold = holdMailbox();
  } catch (const tq::TQException& e) {
    if (reason) *reason = e.reason();
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(_lock);
  auto found = currentIndexOfHeader(*header);
  if (!found) {
    if (reason) *reason = tq::stringWithFormat("The message is no longer in the mailbox %s", _path.c_str());
    return false;
  }
  // The second test is needed because a file that is missing both then and now counts as
  // unchanged, and the identity is dereferenced for the rewrite.
  if (!fileIsUnchanged() || !_mailboxDate) {
    if (reason) *reason = tq::stringWithFormat("The mailbox %s was changed by another program", _path.c_str());
    return false;
  }
  try {
    _messageOffsets.materialize();
    _bodyOffsets.materialize();
  } catch (const tq::TQException& e) {
    if (reason) *reason = e.reason();
    return false;
  }
  size_t i = *found;
  // Ended as an append ends it: a line feed, then the empty line that parts
  // it from the next message.
  std::string body = escapedBody(bytes);
  if (!body.empty() && body.back() != '\n') body += '\n';
  body += '\n';
  uint64_t start = _bodyOffsets[i], stop = _messageOffsets[i + 1], end = _messageOffsets.back();
  std::vector<MboxFile::Piece> pieces;
  pieces.push_back(MboxFile::Piece::range(0, start));
  pieces.push_back(MboxFile::Piece::literal(body));
  pieces.push_back(MboxFile::Piece::range(stop, end - stop));
  MboxFile::Identity after;
  if (!MboxFile::rewrite(_path, pieces, &*_mailboxDate, &after, reason)) return false;
  int64_t delta = static_cast<int64_t>(body.size()) - static_cast<int64_t>(stop - start);
  // Message i and its body keep their starts, so both tables shift from i + 1 on. For the last
  // message, that leaves just the end entry in _messageOffsets to move.
  _messageOffsets.addFrom(i + 1, delta);
  _bodyOffsets.addFrom(i + 1, delta);
  auto h = headerAt(i);
  setSizeQuietly(*h, h->size() + static_cast<uint64_t>(delta));
  adjustMessagesWithOffsetStartingWithIndex(delta, i + 1);
  _mailboxDate = after;
  didChangeBody(i);
  if (written) *written = body.size();
  return true;
}

// Gives one number more than there are messages; the last is the end of the file.
std::vector<uint64_t> BerkleyMessageRepository::messageOffsets() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _messageOffsets.toVector();
}

std::vector<uint64_t> BerkleyMessageRepository::bodyOffsets() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _bodyOffsets.toVector();
}

// Copies the offsets under _lock, searches a mapping of the file without it, and checks afterwards
// that the file and tables are still those the copy came from. After two attempts spoiled by
// changes, or if the file cannot be opened, the general search of MessageRepository takes over.
IndexList BerkleyMessageRepository::indicesOfMessagesMatching(const MessageQuery& query, const SearchProgress& progress,
                                                              bool* cancelled) {
  if (cancelled) *cancelled = false;
  auto hold = holdMailbox();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<uint64_t> starts, bodies;
    MboxFile::Identity identity;
    {
      std::lock_guard<std::recursive_mutex> guard(_lock);
      if (!fileIsUnchanged()) reread();
      if (_bodyOffsets.empty() || !_mailboxDate) return {};
      starts = _messageOffsets.toVector();
      bodies = _bodyOffsets.toVector();
      identity = *_mailboxDate;
    }
    TableMapping mapping;
    tq::FileDescriptor fd(::open(_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) break;
    struct stat st;
    // The opened file must be the very one that the offsets describe, and the last offset must lie
    // within it, or the search would read outside the mapping.
    bool same = ::fstat(fd.get(), &st) == 0 && MboxFile::Identity::ofStat(st) == identity &&
                starts.back() <= identity.size && (identity.size == 0 || mapping.map(fd.get(), identity.size));
    fd.reset();
    if (!same) continue;
    MboxSearch::Input input;
    input.file = mapping.bytes();
    input.starts = &starts;
    input.bodies = &bodies;
    if (!_bodiesKeepLastEmptyLine) input.bodyLength = &BerkleyMessageRepository::bodyLengthWithoutSeparator;
    // The search runs without _lock, so this callback takes it for itself whenever header texts
    // are needed.
    input.records = [this](size_t first, size_t last, const MboxSearch::RecordVisitor& visit) {
      std::lock_guard<std::recursive_mutex> guard(_lock);
      // The table must still describe the file the offsets came from.
      if (_bodyOffsets.size() + 1 != _messageOffsets.size()) return;
      visitRecordTexts(first, last, visit);
    };
    IndexList found = MboxSearch::search(input, query, progress, cancelled);
    // A cancelled search returns what it has found so far without the check below.
    if (cancelled && *cancelled) return found;
    std::lock_guard<std::recursive_mutex> guard(_lock);
    // If the file or the tables changed during the search, the indices found could name other
    // messages, so they are dropped and the loop goes round again.
    if (_mailboxDate && *_mailboxDate == identity && fileIsUnchanged()) return found;
  }
  return MessageRepository::indicesOfMessagesMatching(query, progress, cancelled);
}

}  // namespace mirabox
