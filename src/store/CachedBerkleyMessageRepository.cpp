// CachedBerkleyMessageRepository: the table is kept as the bytes of the
// file; records are decoded when a header is made. Rebuilds scan the
// mailbox with MboxScanner and read the record values straight from the
// header bytes (HeaderSummary), without Header objects.
#include "store/CachedBerkleyMessageRepository.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>
#include <unordered_map>

#include "foundation/FileManager.h"
#include "foundation/TQException.h"
#include "foundation/TQLog.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"
#include "store/CachedHeader.h"
#include "store/HeaderSummary.h"
#include "store/MboxScanner.h"

namespace mirabox {
namespace {

// From this size on a rebuild scans the mailbox in parts at once.
constexpr uint64_t kParallelScanSize = 64ull << 20;
// Opening a mailbox checks this many of its records' offsets at most.
constexpr size_t kCheckedRecords = 1 << 14;
constexpr uint32_t kUserFlags = TableOfContents::kRead | TableOfContents::kDeleted | TableOfContents::kReadReceipt;

// Reads a table of contents file without trusting its size: it is the
// program's own file (no link followed, nothing but a regular file), and no
// more is read than its header's count of records allows, nor more records
// than the mailbox file could hold. A file of another length is damaged
// (*damage says why); what was read then only serves to keep flags.
bool readTableFile(const std::string& path, uint64_t mailboxSize, std::string& out, std::string* damage, int* error,
                   std::string* reason = nullptr) {
  damage->clear();
  out.clear();
  int fd = tq::FileManager::openOwnFile(path, O_RDONLY, 0, reason);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    ::close(fd);
    return false;
  }
  auto readAt = [&](uint64_t at, uint64_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
  };
  uint64_t size = static_cast<uint64_t>(st.st_size);
  out = readAt(0, std::min<uint64_t>(size, 16));
  auto header = TableOfContents::readHeader(out);
  if (!header) {
    ::close(fd);
    return true;  // the parse says why
  }
  uint64_t hsize = TableOfContents::headerSize(header->layout), rsize = TableOfContents::recordSize(header->layout);
  uint64_t expected = hsize + static_cast<uint64_t>(header->count) * rsize;
  // Every message takes at least a "From " line and its line feed.
  uint64_t plausible = hsize + (mailboxSize / 6 + 1) * rsize;
  uint64_t wanted = std::min({size, expected, plausible});
  if (size > expected)
    *damage =
        tq::stringWithFormat("the table holds more than its %u records (%llu bytes instead of %llu)", header->count,
                             static_cast<unsigned long long>(size), static_cast<unsigned long long>(expected));
  else if (expected > plausible)
    *damage = tq::stringWithFormat("the table claims %u records, more than the mailbox file can hold", header->count);
  out = readAt(0, wanted);
  ::close(fd);
  if (out.size() != wanted) {
    *error = EIO;
    if (reason) *reason = tq::stringWithFormat("Unable to read file %s: it ended early", path.c_str());
    return false;
  }
  return true;
}

// Why a checked table does not describe the mailbox file it sits beside.
std::optional<std::string> staleness(const TableOfContents::Contents& table, const MboxFile::Identity& mailbox,
                                     const std::string& mailboxPath) {
  bool timeDiffers = table.header.layout == TableOfContents::k32Bit
                         ? static_cast<uint32_t>(mailbox.mtimeSeconds) != static_cast<uint32_t>(table.header.mailboxTime)
                         : static_cast<uint64_t>(mailbox.mtimeSeconds) != table.header.mailboxTime;
  if (timeDiffers) return std::string("the mailbox's modification time differs from the table's");
  if (table.endOffset() != mailbox.size)
    return std::string("the mailbox's size differs from the end of the table's last record");
  if (table.header.count > 0) {
    int fd = tq::FileManager::openMailboxFile(mailboxPath, O_RDONLY, 0, nullptr);
    bool starts = fd >= 0 && MboxScanner::startsFromLine(fd, table.firstOffset());
    if (fd >= 0) ::close(fd);
    if (!starts) return std::string("the table's first record does not start a \"From \" line");
  }
  return std::nullopt;
}

// Why the records after the first of a current table do not describe the
// mailbox: one that does not begin a "From " line (its boundary moved). A
// few bytes are read at each offset, never the whole file; at most
// kCheckedRecords of them, evenly spread, unless every record is asked for.
std::optional<std::string> misplacedRecord(const TableOfContents::Contents& table, const std::string& mailboxPath,
                                           bool everyRecord) {
  size_t count = table.header.count, rsize = TableOfContents::recordSize(table.header.layout);
  if (count < 2) return std::nullopt;
  int fd = tq::FileManager::openMailboxFile(mailboxPath, O_RDONLY, 0, nullptr);
  if (fd < 0) return tq::stringWithFormat("the mailbox file cannot be read: %s", strerror(errno));
  auto startOf = [&](size_t i) {
    return TableOfContents::messageOffsetOfRaw(table.header.layout, table.records.data() + i * rsize);
  };
  size_t step = everyRecord || count <= kCheckedRecords ? 1 : count / kCheckedRecords;
  std::optional<size_t> bad;
  for (size_t i = 1; i < count && !bad; i += step)
    if (!MboxScanner::startsFromLine(fd, startOf(i))) bad = i;
  if (!bad && !MboxScanner::startsFromLine(fd, startOf(count - 1))) bad = count - 1;
  ::close(fd);
  if (bad) return tq::stringWithFormat("record %zu does not start a \"From \" line", *bad);
  return std::nullopt;
}

// The records of an old table that can still be read, for their flags.
std::vector<TableOfContents::Record> salvage(std::string_view bytes) {
  std::vector<TableOfContents::Record> records;
  auto header = TableOfContents::readHeader(bytes);
  if (!header) return records;
  size_t hsize = TableOfContents::headerSize(header->layout), rsize = TableOfContents::recordSize(header->layout);
  for (size_t at = hsize; at + rsize <= bytes.size() && records.size() < header->count; at += rsize) {
    auto r = TableOfContents::decodeRecord(header->layout, bytes.substr(at, rsize));
    if (!r) break;
    records.push_back(std::move(*r));
  }
  return records;
}

// The key by which an old record is matched to a message: sender and
// subject as records hold them now (display text) and the date. A record
// of a table written before that held the stored value cut at its byte
// limit, which reads the same once decoded unless the cut split an encoded
// word or a character; *asWritten tells whether the record already held
// the display text.
std::string matchKey(const TableOfContents::Record& r, bool* asWritten = nullptr) {
  std::string from = HeaderSummary::recordText(r.from, HeaderSummary::kFromLength);
  std::string subject = HeaderSummary::recordText(r.subject, HeaderSummary::kSubjectLength);
  if (asWritten) *asWritten = from == r.from && subject == r.subject;
  std::string key = std::move(from);
  key += '\x01';
  key += subject;
  key += '\x01';
  key += std::to_string(r.date);
  return key;
}

bool sizesAgree(const TableOfContents::Record& a, const TableOfContents::Record& b) {
  return (a.virtualSize > b.virtualSize ? a.virtualSize - b.virtualSize : b.virtualSize - a.virtualSize) <= 1;
}

// Gives the new records the user's flags of the old records that still
// describe a message, matched by content in order. An old record whose texts
// were not display text and that no message matches by content is matched
// by date and size alone, so that a table written before keeps its flags.
void keepUserFlags(std::vector<TableOfContents::Record>& records, const std::vector<TableOfContents::Record>& old) {
  if (old.empty()) return;
  std::unordered_map<std::string, std::vector<size_t>> byKey;
  std::vector<bool> used(old.size()), legacy(old.size());
  for (size_t j = 0; j < old.size(); ++j) {
    bool asWritten = true;
    byKey[matchKey(old[j], &asWritten)].push_back(j);
    legacy[j] = !asWritten;
  }
  std::unordered_map<std::string, size_t> cursor;
  std::vector<size_t> unmatched;
  for (size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    std::string key = matchKey(r);
    auto it = byKey.find(key);
    bool matched = false;
    if (it != byKey.end()) {
      size_t& next = cursor[key];
      for (size_t k = next; k < it->second.size(); ++k) {
        size_t j = it->second[k];
        if (!sizesAgree(old[j], r)) continue;
        r.status = (r.status & ~kUserFlags) | (old[j].status & kUserFlags);
        used[j] = true;
        matched = true;
        next = k + 1;
        break;
      }
    }
    if (!matched) unmatched.push_back(i);
  }
  std::unordered_map<int64_t, std::vector<size_t>> byDate;
  for (size_t j = 0; j < old.size(); ++j)
    if (legacy[j] && !used[j]) byDate[old[j].date].push_back(j);
  if (byDate.empty()) return;
  std::unordered_map<int64_t, size_t> dateCursor;
  for (size_t i : unmatched) {
    auto& r = records[i];
    auto it = byDate.find(r.date);
    if (it == byDate.end()) continue;
    size_t& next = dateCursor[r.date];
    for (size_t k = next; k < it->second.size(); ++k) {
      size_t j = it->second[k];
      if (!sizesAgree(old[j], r)) continue;
      r.status = (r.status & ~kUserFlags) | (old[j].status & kUserFlags);
      next = k + 1;
      break;
    }
  }
}

}  // namespace

std::shared_ptr<CachedBerkleyMessageRepository> CachedBerkleyMessageRepository::repositoryWithPath(
    const std::string& path) {
  auto repository = std::make_shared<CachedBerkleyMessageRepository>(path);
  repository->initialize();
  return repository;
}

CachedBerkleyMessageRepository::~CachedBerkleyMessageRepository() {
  try {
    std::vector<size_t> changed;
    {
      std::lock_guard<std::recursive_mutex> guard(_lock);
      setNotifiesObservers(false);
      size_t count = std::min(_headers.size(), _bodyOffsets.size());
      for (size_t i = 0; i < count; ++i) {
        if (!_headers[i]) continue;
        uint32_t stored = TableOfContents::statusOfRaw(_layout, rawRecord(i));
        TableOfContents::Record wanted = recordFor(i, *_headers[i]);
        if (wanted.status != stored) changed.push_back(i);
      }
    }
    if (changed.empty()) return;
    auto hold = holdMailbox();
    std::lock_guard<std::recursive_mutex> guard(_lock);
    for (size_t i : changed) writeHeaderBack(i);
  } catch (const std::exception& e) {
    TQ_LOG_ERROR("CachedBerkleyMessageRepository", "Unable to write the last flag changes of %s: %s", path().c_str(),
                 e.what());
  }
}

std::string CachedBerkleyMessageRepository::tableOfContentsPathForMailbox(const std::string& mailboxPath) {
  size_t slash = mailboxPath.rfind('/');
  if (slash == std::string::npos) return "TableOfContents";
  return mailboxPath.substr(0, slash + 1) + "TableOfContents";
}

std::optional<std::string> CachedBerkleyMessageRepository::tableOfContentsProblem(const std::string& mailboxPath) {
  auto mailbox = MboxFile::identityOfPath(mailboxPath);
  if (!mailbox) return tq::stringWithFormat("the mailbox file cannot be examined: %s", strerror(errno));
  std::string bytes, damage, unreadable;
  int error = 0;
  if (!readTableFile(tableOfContentsPathForMailbox(mailboxPath), mailbox->size, bytes, &damage, &error, &unreadable))
    return error == ENOENT ? std::string("missing") : "unreadable: " + unreadable;
  if (!damage.empty()) return "damaged: " + damage;
  std::string why;
  auto table = TableOfContents::parse(bytes, &why, nullptr);
  if (!table) return "damaged: " + why;
  auto stale = staleness(*table, *mailbox, mailboxPath);
  if (stale) return "stale: " + *stale;
  if (auto misplaced = misplacedRecord(*table, mailboxPath, /*everyRecord=*/true)) return "damaged: " + *misplaced;
  return std::nullopt;
}

std::unique_ptr<MailboxLock::Hold> CachedBerkleyMessageRepository::holdMailbox(bool createMissing) {
  return std::make_unique<MailboxLock::Hold>(path(), createMissing);
}

void CachedBerkleyMessageRepository::load() { initializeMessageOffsets(); }

void CachedBerkleyMessageRepository::parse() { initializeMessageOffsets(); }

void CachedBerkleyMessageRepository::reread() {
  auto hold = holdMailbox();
  std::lock_guard<std::recursive_mutex> guard(_lock);
  flushMessageCache();
  initializeMessageOffsets();
}

char* CachedBerkleyMessageRepository::rawRecord(size_t index) {
  return _table.data() + headerSize() + index * recordSize();
}

void CachedBerkleyMessageRepository::initializeMessageOffsets() {
  auto hold = holdMailbox();
  std::lock_guard<std::recursive_mutex> guard(_lock);
  clearTables();
  _table.clear();
  auto mailbox = MboxFile::identityOfPath(path());
  if (!mailbox) {
    if (errno != ENOENT) TQ_LOG_ERROR(className(), "Unable to stat mailbox: %s: %s", path().c_str(), strerror(errno));
    rebuild({});
    return;
  }
  std::string bytes, damage, unreadable;
  int error = 0;
  if (!readTableFile(tableOfContentsPath(), mailbox->size, bytes, &damage, &error, &unreadable)) {
    if (error != ENOENT)
      TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(),
                   unreadable.empty() ? strerror(error) : unreadable.c_str());
    rebuild({});
    return;
  }
  std::string why = damage;
  size_t bad = 0;
  auto table = damage.empty() ? TableOfContents::parse(bytes, &why, &bad) : std::nullopt;
  if (!table && !damage.empty()) {
    TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(), why.c_str());
    rebuild(bytes);
    return;
  }
  if (!table) {
    if (!TableOfContents::readHeader(bytes))
      TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(), why.c_str());
    else
      TQ_LOG_ERROR(className(), "Unable to read record at index (%zu) within table of contents for mailbox: %s: %s",
                   bad, path().c_str(), why.c_str());
    rebuild(bytes);
    return;
  }
  if (staleness(*table, *mailbox, path())) {
    rebuild(bytes);
    return;
  }
  if (auto misplaced = misplacedRecord(*table, path(), /*everyRecord=*/false)) {
    TQ_LOG_ERROR(className(), "Unable to use the table of contents for mailbox: %s: %s", path().c_str(),
                 misplaced->c_str());
    rebuild(bytes);
    return;
  }
  _layout = table->header.layout;
  size_t count = table->header.count;
  _messageOffsets.clear();
  _messageOffsets.reserve(count + 1);
  _bodyOffsets.reserve(count);
  const char* records = table->records.data();
  size_t rsize = recordSize();
  for (size_t i = 0; i < count; ++i) {
    const char* raw = records + i * rsize;
    _messageOffsets.push_back(TableOfContents::messageOffsetOfRaw(_layout, raw));
    _bodyOffsets.push_back(TableOfContents::bodyOffsetOfRaw(_layout, raw));
  }
  _messageOffsets.push_back(count ? table->endOffset() : mailbox->size);
  _headers.resize(count);
  _table = std::move(bytes);
  _mailboxDate = *mailbox;
  _rebuilt = false;
}

void CachedBerkleyMessageRepository::buildTableOfContents() {
  auto hold = holdMailbox();
  std::lock_guard<std::recursive_mutex> guard(_lock);
  syncStatuses();
  std::string old = _table;
  clearTables();
  rebuild(old);
}

void CachedBerkleyMessageRepository::rebuild(std::string_view oldTable) {
  postNotificationToMainThread(kCreatingTableOfContentsNotification, this);
  clearTables();
  _table.clear();
  _rebuilt = true;
  std::string unopened;
  int fd = tq::FileManager::openMailboxFile(path(), O_RDONLY, 0, &unopened);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    int e = errno;
    if (fd >= 0) ::close(fd);
    if (unopened.empty()) unopened = tq::stringWithFormat("Unable to open file %s: %s", path().c_str(), strerror(e));
    _layout = TableOfContents::k32Bit;
    _table = TableOfContents::encodeHeader({_layout, 0, 0});
    if (e == ENOENT) return;
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: %s", unopened.c_str());
    tq::TQException::raise(tq::kFileException, "%s", unopened.c_str());
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A large mailbox is scanned in parts at the same time; each part holds
  // whole messages, so the parts' records joined are the file's records.
  size_t threads = size >= kParallelScanSize ? std::max(1u, std::min(4u, std::thread::hardware_concurrency())) : 1;
  std::vector<MboxScanner::Part> parts =
      threads > 1 ? MboxScanner::partsOfFile(fd, size, threads) : std::vector<MboxScanner::Part>{{0, size}};
  struct PartResult {
    std::vector<TableOfContents::Record> records;
    bool ok = false;
    std::string reason;
  };
  std::vector<PartResult> results(parts.size());
  auto scanPart = [&](size_t k) {
    try {
      results[k].ok = MboxScanner::scanFile(
          fd, parts[k].begin, parts[k].end,
          [&](const MboxScanner::MessageBounds& b, std::string_view text, bool) {
            results[k].records.push_back(HeaderSummary::recordForHeaderText(text, 0));
            results[k].records.back().messageOffset = b.start;
            results[k].records.back().bodyOffset = b.bodyOffset;
          },
          &results[k].reason);
    } catch (const std::exception& e) {
      results[k].reason = e.what();
    }
  };
  std::vector<std::thread> workers;
  for (size_t k = 1; k < parts.size(); ++k) workers.emplace_back(scanPart, k);
  scanPart(0);
  for (auto& w : workers) w.join();
  ::close(fd);
  bool ok = true;
  std::string reason;
  size_t total = 0;
  for (const auto& r : results) {
    if (!r.ok && ok) {
      ok = false;
      reason = r.reason;
    }
    total += r.records.size();
  }
  std::vector<TableOfContents::Record> records;
  records.reserve(total);
  for (auto& r : results)
    for (auto& record : r.records) records.push_back(std::move(record));
  results.clear();
  _messageOffsets.clear();
  _messageOffsets.reserve(records.size() + 1);
  _bodyOffsets.reserve(records.size());
  for (const auto& r : records) {
    _messageOffsets.push_back(r.messageOffset);
    _bodyOffsets.push_back(r.bodyOffset);
  }
  if (!ok) {
    clearTables();
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: Unable to read file %s: %s", path().c_str(),
                 reason.c_str());
    tq::TQException::raise(tq::kFileException, "Unable to read file %s: %s", path().c_str(), reason.c_str());
  }
  _messageOffsets.push_back(size);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].messageEndOffset = _messageOffsets[i + 1];
    records[i].virtualSize = _messageOffsets[i + 1] - _messageOffsets[i];
  }
  // The flags the user set survive: from the old table's records that still
  // describe a message, matched by content in order.
  keepUserFlags(records, salvage(oldTable));
  _layout = TableOfContents::layoutForMailboxSize(size);
  _table = TableOfContents::encodeHeader({_layout, static_cast<uint32_t>(records.size()), 0});
  _table.resize(headerSize() + records.size() * recordSize());
  for (size_t i = 0; i < records.size(); ++i) TableOfContents::encodeRecord(_layout, records[i], rawRecord(i));
  _headers.resize(records.size());
  _mailboxDate = MboxFile::Identity::ofStat(st);
  archiveTableOfContents();
}

void CachedBerkleyMessageRepository::syncStatuses() {
  size_t count = std::min(_headers.size(), (_table.size() - std::min(_table.size(), headerSize())) / recordSize());
  for (size_t i = 0; i < count; ++i) {
    const auto& h = _headers[i];
    if (!h) continue;
    uint32_t status = TableOfContents::statusOfRaw(_layout, rawRecord(i));
    uint32_t flags = 0;
    if (h->isRead()) flags |= TableOfContents::kRead;
    if (h->isDeleted()) flags |= TableOfContents::kDeleted;
    if (h->isReadReceipt()) flags |= TableOfContents::kReadReceipt;
    if (h->isMIME()) flags |= TableOfContents::kMIME;
    if (h->isNeXTmail()) flags |= TableOfContents::kNeXTmail;
    TableOfContents::setStatusOfRaw(_layout, rawRecord(i), (status & ~0x1Fu) | flags);
  }
}

bool CachedBerkleyMessageRepository::archiveTableOfContents() {
  std::unique_ptr<MailboxLock::Hold> hold;
  try {
    hold = holdMailbox();
  } catch (const tq::TQException& e) {
    TQ_LOG_ERROR(className(), "Unable to write the table of contents of %s: %s", path().c_str(), e.reason().c_str());
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (!_mailboxDate) return false;  // no mailbox file, no table
  syncStatuses();
  size_t count = _bodyOffsets.size();
  std::string header = TableOfContents::encodeHeader(
      {_layout, static_cast<uint32_t>(count), static_cast<uint64_t>(_mailboxDate->mtimeSeconds)});
  std::memcpy(_table.data(), header.data(), header.size());
  std::string reason;
  if (!MboxFile::fault("table") || !MboxFile::replaceContents(tableOfContentsPath(), _table, 0600, &reason)) {
    if (reason.empty()) reason = strerror(errno);
    TQ_LOG_ERROR(className(), "Unable to create table of contents for mailbox: %s: %s", path().c_str(),
                 reason.c_str());
    return false;
  }
  MboxFile::fault("table written");
  return true;
}

std::shared_ptr<Header> CachedBerkleyMessageRepository::headerAt(size_t index) {
  auto& slot = _headers[index];
  if (!slot) {
    auto record = TableOfContents::decodeRecord(_layout, std::string_view(rawRecord(index), recordSize()));
    std::weak_ptr<CachedBerkleyMessageRepository> weak =
        std::static_pointer_cast<CachedBerkleyMessageRepository>(shared_from_this());
    auto header = std::make_shared<CachedHeader>(record ? std::move(*record) : TableOfContents::Record{}, weak);
    header->setIndex(index);
    observe(header);
    slot = std::move(header);
  }
  return slot;
}

TableOfContents::Record CachedBerkleyMessageRepository::recordFor(size_t index, const Header& header) {
  TableOfContents::Record record;
  auto cached = dynamic_cast<const CachedHeader*>(&header);
  if (cached && !cached->isFaulted()) {
    record = cached->record();
  } else {
    record = HeaderSummary::recordForHeader(header);
  }
  record.status = 0;
  if (header.isRead()) record.status |= TableOfContents::kRead;
  if (header.isDeleted()) record.status |= TableOfContents::kDeleted;
  if (header.isMIME()) record.status |= TableOfContents::kMIME;
  if (header.isNeXTmail()) record.status |= TableOfContents::kNeXTmail;
  if (header.isReadReceipt()) record.status |= TableOfContents::kReadReceipt;
  record.messageOffset = _messageOffsets[index];
  record.bodyOffset = _bodyOffsets[index];
  record.messageEndOffset = _messageOffsets[index + 1];
  record.virtualSize = _messageOffsets[index + 1] - _messageOffsets[index];
  return record;
}

void CachedBerkleyMessageRepository::writeHeaderBack(size_t index) {
  auto header = headerAt(index);
  TableOfContents::encodeRecord(_layout, recordFor(index, *header), rawRecord(index));
  // One record in place, when the table on disk is still the one we wrote.
  int fd = tq::FileManager::openOwnFile(tableOfContentsPath(), O_RDWR, 0, nullptr);
  if (fd < 0) {
    if (errno != ENOENT)
      TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(),
                   strerror(errno));
    archiveTableOfContents();
  } else {
    char onDisk[16];
    size_t hsize = headerSize();
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == _table.size() &&
                ::pread(fd, onDisk, hsize, 0) == static_cast<ssize_t>(hsize) &&
                std::memcmp(onDisk, _table.data(), hsize) == 0;
    if (!same) {
      ::close(fd);
      archiveTableOfContents();
    } else {
      off_t at = static_cast<off_t>(hsize + index * recordSize());
      ssize_t n = ::pwrite(fd, rawRecord(index), recordSize(), at);
      if (n != static_cast<ssize_t>(recordSize()))
        TQ_LOG_ERROR(className(),
                     "Unable to write message record at index (%zu) to table of contents of mailbox: %s: %s", index,
                     path().c_str(), n < 0 ? strerror(errno) : "short write");
      ::close(fd);
    }
  }
  if (notifiesObservers()) postNotificationToMainThread(kMessageCountUpdatedNotification, this);
}

void CachedBerkleyMessageRepository::adoptLayoutForSize(uint64_t size) {
  auto wanted = TableOfContents::layoutForMailboxSize(size);
  if (wanted == _layout) return;
  size_t count = (_table.size() - headerSize()) / recordSize();
  std::string table = TableOfContents::encodeHeader({wanted, static_cast<uint32_t>(count), 0});
  size_t wsize = TableOfContents::recordSize(wanted);
  table.resize(table.size() + count * wsize);
  size_t whsize = TableOfContents::headerSize(wanted);
  for (size_t i = 0; i < count; ++i) {
    auto r = TableOfContents::decodeRecord(_layout, std::string_view(rawRecord(i), recordSize()));
    TableOfContents::encodeRecord(wanted, r ? *r : TableOfContents::Record{}, table.data() + whsize + i * wsize);
  }
  _layout = wanted;
  _table = std::move(table);
}

void CachedBerkleyMessageRepository::patchOffsets(size_t index) {
  TableOfContents::setOffsetsOfRaw(_layout, rawRecord(index), _messageOffsets[index], _bodyOffsets[index],
                                   _messageOffsets[index + 1], _messageOffsets[index + 1] - _messageOffsets[index]);
}

void CachedBerkleyMessageRepository::didAppend(size_t firstNew) {
  size_t count = _bodyOffsets.size();
  adoptLayoutForSize(_messageOffsets.back());
  _table.resize(headerSize() + count * recordSize());
  if (firstNew > 0) patchOffsets(firstNew - 1);  // it grew when a line feed was added
  for (size_t i = firstNew; i < count; ++i) {
    TableOfContents::encodeRecord(_layout, recordFor(i, *_headers[i]), rawRecord(i));
    // The plain copy made while appending gives way to a cached header,
    // made from the record when it is next asked for.
    forget(_headers[i].get());
    _headers[i]->setNotifiesObservers(false);
    _headers[i].reset();
  }
  archiveTableOfContents();
}

void CachedBerkleyMessageRepository::didDelete(const IndexList& removed) {
  // The headers are numbered anew already, the records not yet: their
  // flags are copied over once the records are renumbered too (archive).
  size_t oldCount = _bodyOffsets.size() + removed.size();
  std::string table(_table, 0, headerSize());
  table.reserve(headerSize() + _bodyOffsets.size() * recordSize());
  size_t k = 0;
  for (size_t i = 0; i < oldCount; ++i) {
    if (k < removed.size() && removed[k] == i) {
      ++k;
      continue;
    }
    table.append(rawRecord(i), recordSize());
  }
  _table = std::move(table);
  adoptLayoutForSize(_messageOffsets.back());
  for (size_t i = 0; i < _bodyOffsets.size(); ++i) patchOffsets(i);
  archiveTableOfContents();
}

void CachedBerkleyMessageRepository::didChangeBody(size_t index) {
  adoptLayoutForSize(_messageOffsets.back());
  for (size_t i = index; i < _bodyOffsets.size(); ++i) patchOffsets(i);
  archiveTableOfContents();
}

void CachedBerkleyMessageRepository::faultCachedHeader(CachedHeader& header) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  if (header._faulted.load()) return;
  auto index = currentIndexOfHeader(header);
  if (!index) {
    header._faulted = true;
    tq::TQException::raise(tq::kInternalInconsistencyException, "Header <CachedHeader: %p> not found in repository %s",
                           static_cast<const void*>(&header), path().c_str());
  }
  std::string text, reason;
  uint64_t start = _messageOffsets[*index];
  if (!fileIsUnchanged()) {
    TQ_LOG_ERROR(className(), "Unable to read a header from %s: the mailbox was changed by another program",
                 path().c_str());
    return;
  }
  if (!MboxFile::readRange(path(), start, _bodyOffsets[*index] - start, text, &reason)) {
    TQ_LOG_ERROR(className(), "Unable to read a header from %s: %s", path().c_str(), reason.c_str());
    return;
  }
  header._faulted = true;
  bool notify = header.notifiesObservers();
  header.setNotifiesObservers(false);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf + 1;
    header.addOther(text.substr(pos, end - pos));
    pos = end;
  }
  header.setNotifiesObservers(notify);
}

size_t CachedBerkleyMessageRepository::unreadCount() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  bool countDeleted = tq::TQUserDefaults::standardUserDefaults().boolForKey("DisplayDeletedMessages");
  size_t unread = 0;
  for (size_t i = 0; i < _bodyOffsets.size(); ++i) {
    bool read, deleted;
    if (_headers[i]) {
      read = _headers[i]->isRead();
      deleted = _headers[i]->isDeleted();
    } else {
      uint32_t status = TableOfContents::statusOfRaw(_layout, rawRecord(i));
      read = status & TableOfContents::kRead;
      deleted = status & TableOfContents::kDeleted;
    }
    if (read || (!countDeleted && deleted)) continue;
    ++unread;
  }
  return unread;
}

TableOfContents::Layout CachedBerkleyMessageRepository::layout() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _layout;
}

TableOfContents::Record CachedBerkleyMessageRepository::recordAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "recordAtIndex:");
  syncStatuses();
  auto r = TableOfContents::decodeRecord(_layout, std::string_view(rawRecord(index), recordSize()));
  return r ? *r : TableOfContents::Record{};
}

CachedBerkleyMessageRepository::RowSummary CachedBerkleyMessageRepository::rowSummaryAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "rowSummaryAtIndex:");
  if (index < _headers.size() && _headers[index]) {
    const Header& h = *_headers[index];
    return RowSummary{h.isRead(), h.isDeleted(), h.size(), h.calendarDate()};
  }
  auto r = TableOfContents::decodeRecord(_layout, std::string_view(rawRecord(index), recordSize()));
  if (!r) return RowSummary{};
  return RowSummary{(r->status & TableOfContents::kRead) != 0, (r->status & TableOfContents::kDeleted) != 0,
                    r->virtualSize, r->date == 0 ? std::nullopt : std::optional<int64_t>(r->date)};
}

bool CachedBerkleyMessageRepository::lastLoadRebuilt() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _rebuilt;
}

}  // namespace mirabox
