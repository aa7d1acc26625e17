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
#include "store/TableBuilder.h"

namespace mirabox {
namespace {

// Opening a mailbox checks this many of its records' offsets at most.
constexpr size_t kCheckedRecords = 1 << 10;
constexpr uint32_t kUserFlags = TableOfContents::kRead | TableOfContents::kDeleted | TableOfContents::kReadReceipt;

// Maps a table of contents file without trusting its size: it is the
// program's own file (no link followed, nothing but a regular file), and no
// more is mapped than its header's count of records allows, nor more
// records than the mailbox file could hold. A file of another length is
// damaged (*damage says why); what was mapped then only serves to keep
// flags. The file stays open in *tableFd for reads of a few records.
bool mapTableFile(const std::string& path, uint64_t mailboxSize, TableMapping& out, tq::FileDescriptor* tableFd,
                  std::string* damage, int* error, std::string* reason = nullptr) {
  damage->clear();
  out.reset();
  tableFd->reset();
  tq::FileDescriptor file(tq::FileManager::openOwnFile(path, O_RDONLY, 0, reason));
  const int fd = file.get();
  if (!file) {
    *error = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = errno;
    return false;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  char head[16];
  ssize_t n = ::pread(fd, head, static_cast<size_t>(std::min<uint64_t>(size, sizeof head)), 0);
  auto header = TableOfContents::readHeader(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
  uint64_t wanted = std::min<uint64_t>(size, sizeof head);  // without a header the parse says why
  if (header) {
    uint64_t hsize = TableOfContents::headerSize(header->layout), rsize = TableOfContents::recordSize(header->layout);
    uint64_t expected = hsize + static_cast<uint64_t>(header->count) * rsize;
    // Every message takes at least a "From " line and its line feed.
    uint64_t plausible = hsize + (mailboxSize / 6 + 1) * rsize;
    wanted = std::min({size, expected, plausible});
    if (size > expected)
      *damage =
          tq::stringWithFormat("the table holds more than its %u records (%llu bytes instead of %llu)", header->count,
                               static_cast<unsigned long long>(size), static_cast<unsigned long long>(expected));
    else if (expected > plausible)
      *damage = tq::stringWithFormat("the table claims %u records, more than the mailbox file can hold", header->count);
  }
  if (!out.map(fd, static_cast<size_t>(wanted))) {
    *error = errno;
    if (reason) *reason = tq::stringWithFormat("Unable to map file %s: %s", path.c_str(), strerror(errno));
    return false;
  }
  *tableFd = std::move(file);
  return true;
}

// Reads count records of a table file from record i on into raw.
bool readRecordsAt(int tableFd, TableOfContents::Layout layout, size_t i, size_t count, char* raw) {
  size_t rsize = TableOfContents::recordSize(layout);
  off_t at = static_cast<off_t>(TableOfContents::headerSize(layout) + i * rsize);
  return ::pread(tableFd, raw, count * rsize, at) == static_cast<ssize_t>(count * rsize);
}

// Why a checked table does not describe the mailbox file it sits beside.
std::optional<std::string> staleness(const TableOfContents::Contents& table, const MboxFile::Identity& mailbox,
                                     const std::string& mailboxPath) {
  bool timeDiffers =
      table.header.layout == TableOfContents::k32Bit
          ? static_cast<uint32_t>(mailbox.mtimeSeconds) != static_cast<uint32_t>(table.header.mailboxTime)
          : static_cast<uint64_t>(mailbox.mtimeSeconds) != table.header.mailboxTime;
  if (timeDiffers) return std::string("the mailbox's modification time differs from the table's");
  if (table.endOffset() != mailbox.size)
    return std::string("the mailbox's size differs from the end of the table's last record");
  if (table.header.count > 0) {
    tq::FileDescriptor fd(tq::FileManager::openMailboxFile(mailboxPath, O_RDONLY, 0, nullptr));
    bool starts = fd && MboxScanner::startsFromLine(fd.get(), table.firstOffset());
    if (!starts) return std::string("the table's first record does not start a \"From \" line");
  }
  return std::nullopt;
}

// Why the records after the first of a current table do not describe the
// mailbox: one that does not begin a "From " line (its boundary moved). A
// few bytes are read at each offset, never the whole file. Every record of
// the mapped table when asked for.
std::optional<std::string> misplacedRecord(const TableOfContents::Contents& table, const std::string& mailboxPath) {
  size_t count = table.header.count, rsize = TableOfContents::recordSize(table.header.layout);
  if (count < 2) return std::nullopt;
  tq::FileDescriptor fd(tq::FileManager::openMailboxFile(mailboxPath, O_RDONLY, 0, nullptr));
  if (!fd) return tq::stringWithFormat("the mailbox file cannot be read: %s", strerror(errno));
  std::optional<size_t> bad;
  for (size_t i = 1; i < count && !bad; ++i)
    if (!MboxScanner::startsFromLine(
            fd.get(), TableOfContents::messageOffsetOfRaw(table.header.layout, table.records.data() + i * rsize)))
      bad = i;
  if (bad) return tq::stringWithFormat("record %zu does not start a \"From \" line", *bad);
  return std::nullopt;
}

// A fault among a sample of a table's records, read with pread from the
// table file so that the mapping is not touched: at most kCheckedRecords of
// them, evenly spread, and the last, each with the record before it (its
// magic, its offsets in order, beginning where that one ends, and at a
// "From " line of the mailbox); every record of a small table. *ownFault
// tells a fault of the record itself from one of its place in the mailbox.
std::optional<std::string> sampledRecordFault(const TableOfContents::Contents& table, int tableFd,
                                              const std::string& mailboxPath, bool* ownFault, size_t* bad) {
  size_t count = table.header.count;
  auto layout = table.header.layout;
  *ownFault = true;
  std::string reason;
  if (count <= kCheckedRecords) {
    if (!TableOfContents::checkRecords(table, 0, count, &reason, bad)) return reason;
    *ownFault = false;
    return misplacedRecord(table, mailboxPath);
  }
  tq::FileDescriptor mailbox(tq::FileManager::openMailboxFile(mailboxPath, O_RDONLY, 0, nullptr));
  const int fd = mailbox.get();
  if (!mailbox) {
    *ownFault = false;
    return tq::stringWithFormat("the mailbox file cannot be read: %s", strerror(errno));
  }
  size_t rsize = TableOfContents::recordSize(layout);
  std::vector<char> pair(2 * rsize);
  size_t step = count / kCheckedRecords;
  std::optional<std::string> fault;
  auto check = [&](size_t i) {
    if (!readRecordsAt(tableFd, layout, i - 1, 2, pair.data())) {
      fault = tq::stringWithFormat("record %zu cannot be read: %s", i, strerror(errno));
      *bad = i;
      return false;
    }
    const char *before = pair.data(), *raw = pair.data() + rsize;
    uint64_t start = TableOfContents::messageOffsetOfRaw(layout, raw),
             body = TableOfContents::bodyOffsetOfRaw(layout, raw), end = TableOfContents::endOffsetOfRaw(layout, raw);
    if (!TableOfContents::rawHasMagic(layout, raw) || !TableOfContents::rawHasMagic(layout, before))
      fault = tq::stringWithFormat("record %zu has a wrong magic number", i);
    else if (start > body || body > end || start == end)
      fault = tq::stringWithFormat("record %zu has its offsets out of order", i);
    else if (start != TableOfContents::endOffsetOfRaw(layout, before))
      fault = tq::stringWithFormat("record %zu does not begin where record %zu ends", i, i - 1);
    else if (!MboxScanner::startsFromLine(fd, start)) {
      fault = tq::stringWithFormat("record %zu does not start a \"From \" line", i);
      *ownFault = false;
    }
    if (fault) *bad = i;
    return !fault;
  };
  for (size_t i = step; i < count && !fault; i += step) check(i);
  if (!fault) check(count - 1);
  return fault;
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
        uint32_t stored = TableOfContents::statusOfRaw(_layout, record(i));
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
  TableMapping mapping;
  std::string damage, unreadable;
  int error = 0;
  tq::FileDescriptor tableFd;
  if (!mapTableFile(tableOfContentsPathForMailbox(mailboxPath), mailbox->size, mapping, &tableFd, &damage, &error,
                    &unreadable))
    return error == ENOENT ? std::string("missing") : "unreadable: " + unreadable;
  tableFd.reset();
  if (!damage.empty()) return "damaged: " + damage;
  std::string why;
  auto table = TableOfContents::parse(mapping.bytes(), &why, nullptr);
  if (!table) return "damaged: " + why;
  auto stale = staleness(*table, *mailbox, mailboxPath);
  if (stale) return "stale: " + *stale;
  if (auto misplaced = misplacedRecord(*table, mailboxPath)) return "damaged: " + *misplaced;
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

std::string& CachedBerkleyMessageRepository::tableInMemory() {
  if (!_inMemory) {
    _table.assign(_mapping.bytes());
    _mapping.reset();
    _inMemory = true;
  }
  return _table;
}

char* CachedBerkleyMessageRepository::rawRecord(size_t index) {
  return tableInMemory().data() + headerSize() + index * recordSize();
}

void CachedBerkleyMessageRepository::answerOffsetsFromTable(size_t count, bool checked) {
  _lazyRecords = count;
  size_t blocks = (count + kBlockRecords - 1) / kBlockRecords;
  _checkedBlocks.reset(new std::atomic<bool>[blocks]);
  for (size_t b = 0; b < blocks; ++b) _checkedBlocks[b].store(checked, std::memory_order_relaxed);
  _messageOffsets.setLazy(count + 1, [this](size_t i) { return offsetFromTable(i, false); });
  _bodyOffsets.setLazy(count, [this](size_t i) { return offsetFromTable(i, true); });
}

uint64_t CachedBerkleyMessageRepository::offsetFromTable(size_t index, bool body) {
  if (index >= _lazyRecords) {
    // The end of the last record: the mailbox's size, checked at opening.
    return _lazyRecords == 0 ? 0 : TableOfContents::endOffsetOfRaw(_layout, record(_lazyRecords - 1));
  }
  checkBlock(index / kBlockRecords);
  const char* raw = record(index);
  return body ? TableOfContents::bodyOffsetOfRaw(_layout, raw) : TableOfContents::messageOffsetOfRaw(_layout, raw);
}

void CachedBerkleyMessageRepository::checkBlock(size_t block) {
  if (_checkedBlocks[block].load(std::memory_order_acquire)) return;
  size_t first = block * kBlockRecords, last = std::min(_lazyRecords, first + kBlockRecords);
  TableOfContents::Contents contents;
  contents.header = {_layout, static_cast<uint32_t>(_lazyRecords), 0};
  contents.records = tableBytes().substr(headerSize(), _lazyRecords * recordSize());
  std::string why;
  size_t bad = 0;
  // This block's records, and the next block's first, which must begin
  // where this block's last one ends.
  if (!TableOfContents::checkRecords(contents, first, last == _lazyRecords ? last : last + 1, &why, &bad)) {
    _tableDamaged = true;
    TQ_LOG_ERROR(className(), "Unable to read record at index (%zu) within table of contents for mailbox: %s: %s", bad,
                 path().c_str(), why.c_str());
    tq::TQException::raise(tq::kFileException,
                           "Unable to read record at index (%zu) within table of contents for mailbox: %s: %s", bad,
                           path().c_str(), why.c_str());
  }
  _checkedBlocks[block].store(true, std::memory_order_release);
}

bool CachedBerkleyMessageRepository::update() {
  if (_tableDamaged.load()) {
    // Opening would find nothing wrong with the sample it checks.
    buildTableOfContents();
    return true;
  }
  return BerkleyMessageRepository::update();
}

void CachedBerkleyMessageRepository::remapWrittenTable() {
  if (!_inMemory) return;
  tq::FileDescriptor fd(tq::FileManager::openOwnFile(tableOfContentsPath(), O_RDONLY, 0, nullptr));
  if (!fd) return;
  TableMapping mapping;
  struct stat st;
  bool same = ::fstat(fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) == _table.size() &&
              mapping.map(fd.get(), _table.size());
  fd.reset();
  // The file was written under the mailbox's lock, which is still held; the
  // header and the first and last records are compared all the same, in
  // case another program put a table of its own there: the copy in memory
  // stays the truth then.
  if (same) {
    std::string_view mapped = mapping.bytes(), held = _table;
    size_t front = std::min(held.size(), headerSize() + recordSize());
    size_t back = std::min(held.size(), recordSize());
    same = mapped.substr(0, front) == held.substr(0, front) &&
           mapped.substr(mapped.size() - back) == held.substr(held.size() - back);
  }
  if (!same) return;
  _mapping = std::move(mapping);
  _inMemory = false;
  std::string().swap(_table);
  // Without records the offsets are the file's size alone; they stay.
  size_t count = _bodyOffsets.size();
  if (count > 0) answerOffsetsFromTable(count, /*checked=*/true);
}

void CachedBerkleyMessageRepository::initializeMessageOffsets() {
  auto hold = holdMailbox();
  std::lock_guard<std::recursive_mutex> guard(_lock);
  clearTables();
  _mapping.reset();
  _table.clear();
  _inMemory = true;
  _tableDamaged = false;
  auto mailbox = MboxFile::identityOfPath(path());
  if (!mailbox) {
    if (errno != ENOENT) TQ_LOG_ERROR(className(), "Unable to stat mailbox: %s: %s", path().c_str(), strerror(errno));
    rebuild({});
    return;
  }
  TableMapping mapping;
  std::string damage, unreadable;
  int error = 0;
  tq::FileDescriptor tableFd;
  if (!mapTableFile(tableOfContentsPath(), mailbox->size, mapping, &tableFd, &damage, &error, &unreadable)) {
    if (error != ENOENT)
      TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(),
                   unreadable.empty() ? strerror(error) : unreadable.c_str());
    rebuild({});
    return;
  }
  std::string_view bytes = mapping.bytes();
  std::string why = damage;
  size_t bad = 0;
  auto table = damage.empty() ? TableOfContents::parseLength(bytes, &why, &bad) : std::nullopt;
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
  bool ownFault = false;
  if (auto fault = sampledRecordFault(*table, tableFd.get(), path(), &ownFault, &bad)) {
    if (ownFault)
      TQ_LOG_ERROR(className(), "Unable to read record at index (%zu) within table of contents for mailbox: %s: %s",
                   bad, path().c_str(), fault->c_str());
    else
      TQ_LOG_ERROR(className(), "Unable to use the table of contents for mailbox: %s: %s", path().c_str(),
                   fault->c_str());
    rebuild(bytes);
    return;
  }
  _layout = table->header.layout;
  size_t count = table->header.count;
  _mapping = std::move(mapping);
  _inMemory = false;
  // Nothing per message is read here: the offsets come from the records
  // when they are asked for (a small table was checked whole already).
  if (count > 0)
    answerOffsetsFromTable(count, /*checked=*/count <= kCheckedRecords);
  else
    _messageOffsets.assign(1, mailbox->size);
  _headers.resize(count);
  _mailboxDate = *mailbox;
  _rebuilt = false;
}

void CachedBerkleyMessageRepository::buildTableOfContents() {
  auto hold = holdMailbox();
  std::lock_guard<std::recursive_mutex> guard(_lock);
  tableInMemory();
  syncStatuses();
  std::string old = _table;
  clearTables();
  rebuild(old);
}

void CachedBerkleyMessageRepository::rebuild(std::string_view oldTable) {
  postNotificationToMainThread(kCreatingTableOfContentsNotification, this);
  startEmptyTable();
  _rebuilt = true;
  struct stat st;
  tq::FileDescriptor mailbox = openMailboxToScan(&st);
  if (!mailbox) return;
  uint64_t size = static_cast<uint64_t>(st.st_size);
  size_t count = scanRecordsOf(mailbox.get(), size);
  mailbox.reset();
  keepUserFlagsOf(oldTable, count);
  // The offsets are answered from the new records (checked: they are ours).
  if (count > 0)
    answerOffsetsFromTable(count, /*checked=*/true);
  else
    _messageOffsets.assign(1, size);
  _headers.resize(count);
  _mailboxDate = MboxFile::Identity::ofStat(st);
  archiveTableOfContents();
}

void CachedBerkleyMessageRepository::startEmptyTable() {
  clearTables();
  _mapping.reset();
  _layout = TableOfContents::k32Bit;
  _table = TableOfContents::encodeHeader({_layout, 0, 0});
  _inMemory = true;
  _tableDamaged = false;
}

tq::FileDescriptor CachedBerkleyMessageRepository::openMailboxToScan(struct stat* st) {
  std::string unopened;
  tq::FileDescriptor fd(tq::FileManager::openMailboxFile(path(), O_RDONLY, 0, &unopened));
  if (fd && ::fstat(fd.get(), st) == 0) return fd;
  int e = errno;
  if (unopened.empty()) unopened = tq::stringWithFormat("Unable to open file %s: %s", path().c_str(), strerror(e));
  if (e == ENOENT) return {};
  TQ_LOG_ERROR(className(), "Exception while reading mailbox: %s", unopened.c_str());
  tq::TQException::raise(tq::kFileException, "%s", unopened.c_str());
}

size_t CachedBerkleyMessageRepository::scanRecordsOf(int mailbox, uint64_t size) {
  // A large mailbox is scanned in parts at the same time; each part holds
  // whole messages, so the parts' records joined are the file's records.
  _layout = TableOfContents::layoutForMailboxSize(size);
  _table = TableOfContents::encodeHeader({_layout, 0, 0});
  std::string reason;
  if (!TableBuilder::build(mailbox, size, _layout, TableBuilder::planForSize(size), &_table, &reason)) {
    startEmptyTable();
    TQ_LOG_ERROR(className(), "Exception while reading mailbox: Unable to read file %s: %s", path().c_str(),
                 reason.c_str());
    tq::TQException::raise(tq::kFileException, "Unable to read file %s: %s", path().c_str(), reason.c_str());
  }
  size_t count = (_table.size() - headerSize()) / recordSize();
  std::string header = TableOfContents::encodeHeader({_layout, static_cast<uint32_t>(count), 0});
  std::memcpy(_table.data(), header.data(), header.size());
  return count;
}

void CachedBerkleyMessageRepository::keepUserFlagsOf(std::string_view oldTable, size_t count) {
  // Matched by content in order, from the old table's records that still
  // describe a message.
  auto old = salvage(oldTable);
  if (old.empty()) return;
  std::vector<TableOfContents::Record> fresh;
  fresh.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto r = TableOfContents::decodeRecord(_layout, std::string_view(record(i), recordSize()));
    fresh.push_back(r ? std::move(*r) : TableOfContents::Record{});
  }
  keepUserFlags(fresh, old);
  for (size_t i = 0; i < count; ++i) TableOfContents::setStatusOfRaw(_layout, rawRecord(i), fresh[i].status);
}

void CachedBerkleyMessageRepository::syncStatuses() {
  tableInMemory();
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
  tableInMemory();
  syncStatuses();
  size_t count = _bodyOffsets.size();
  std::string header = TableOfContents::encodeHeader(
      {_layout, static_cast<uint32_t>(count), static_cast<uint64_t>(_mailboxDate->mtimeSeconds)});
  std::memcpy(_table.data(), header.data(), header.size());
  std::string reason;
  if (!MboxFile::fault("table") || !MboxFile::replaceContents(tableOfContentsPath(), _table, 0600, &reason)) {
    if (reason.empty()) reason = strerror(errno);
    TQ_LOG_ERROR(className(), "Unable to create table of contents for mailbox: %s: %s", path().c_str(), reason.c_str());
    return false;
  }
  MboxFile::fault("table written");
  remapWrittenTable();
  return true;
}

std::shared_ptr<Header> CachedBerkleyMessageRepository::headerAt(size_t index) {
  auto& slot = _headers[index];
  if (!slot) {
    auto record = TableOfContents::decodeRecord(_layout, std::string_view(this->record(index), recordSize()));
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
  size_t rsize = recordSize();
  char raw[256];
  TableOfContents::encodeRecord(_layout, recordFor(index, *header), raw);
  if (_inMemory) std::memcpy(rawRecord(index), raw, rsize);
  // One record in place, when the table on disk is still the one we wrote
  // (the mapped file itself, or one with the header held in memory).
  tq::FileDescriptor table(tq::FileManager::openOwnFile(tableOfContentsPath(), O_RDWR, 0, nullptr));
  const int fd = table.get();
  if (!table) {
    if (errno != ENOENT)
      TQ_LOG_ERROR(className(), "Unable to open table of contents for mailbox: %s: %s", path().c_str(),
                   strerror(errno));
    std::memcpy(rawRecord(index), raw, rsize);
    archiveTableOfContents();
  } else {
    char onDisk[16];
    size_t hsize = headerSize();
    std::string_view held = tableBytes();
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == held.size() &&
                (_inMemory ? ::pread(fd, onDisk, hsize, 0) == static_cast<ssize_t>(hsize) &&
                                 std::memcmp(onDisk, held.data(), hsize) == 0
                           : _mapping.isFile(st));
    if (!same) {
      table.reset();
      std::memcpy(rawRecord(index), raw, rsize);
      archiveTableOfContents();
    } else {
      // A mapping of this file shows the new record once pwrite returns.
      off_t at = static_cast<off_t>(hsize + index * rsize);
      ssize_t n = ::pwrite(fd, raw, rsize, at);
      if (n != static_cast<ssize_t>(rsize))
        TQ_LOG_ERROR(className(),
                     "Unable to write message record at index (%zu) to table of contents of mailbox: %s: %s", index,
                     path().c_str(), n < 0 ? strerror(errno) : "short write");
      table.reset();
    }
  }
  if (notifiesObservers()) postNotificationToMainThread(kMessageCountUpdatedNotification, this);
}

void CachedBerkleyMessageRepository::adoptLayoutForSize(uint64_t size) {
  auto wanted = TableOfContents::layoutForMailboxSize(size);
  if (wanted == _layout) return;
  tableInMemory();
  size_t count = (_table.size() - headerSize()) / recordSize();
  std::string table = TableOfContents::encodeHeader({wanted, static_cast<uint32_t>(count), 0});
  size_t wsize = TableOfContents::recordSize(wanted);
  table.resize(table.size() + count * wsize);
  size_t whsize = TableOfContents::headerSize(wanted);
  for (size_t i = 0; i < count; ++i) {
    auto r = TableOfContents::decodeRecord(_layout, std::string_view(record(i), recordSize()));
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
  tableInMemory().resize(headerSize() + count * recordSize());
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
  std::string table(tableBytes().substr(0, headerSize()));
  table.reserve(headerSize() + _bodyOffsets.size() * recordSize());
  size_t k = 0;
  for (size_t i = 0; i < oldCount; ++i) {
    if (k < removed.size() && removed[k] == i) {
      ++k;
      continue;
    }
    table.append(record(i), recordSize());
  }
  _mapping.reset();
  _inMemory = true;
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
      uint32_t status = TableOfContents::statusOfRaw(_layout, record(i));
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
  auto r = TableOfContents::decodeRecord(_layout, std::string_view(record(index), recordSize()));
  if (!r) return TableOfContents::Record{};
  // The flags of a header made from it, as the next write would store them.
  if (index < _headers.size() && _headers[index]) {
    const Header& h = *_headers[index];
    uint32_t flags = 0;
    if (h.isRead()) flags |= TableOfContents::kRead;
    if (h.isDeleted()) flags |= TableOfContents::kDeleted;
    if (h.isReadReceipt()) flags |= TableOfContents::kReadReceipt;
    if (h.isMIME()) flags |= TableOfContents::kMIME;
    if (h.isNeXTmail()) flags |= TableOfContents::kNeXTmail;
    r->status = (r->status & ~0x1Fu) | flags;
  }
  return *r;
}

CachedBerkleyMessageRepository::RowSummary CachedBerkleyMessageRepository::rowSummaryAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  checkIndex(index, "rowSummaryAtIndex:");
  if (index < _headers.size() && _headers[index]) {
    const Header& h = *_headers[index];
    return RowSummary{h.isRead(), h.isDeleted(), h.size(), h.calendarDate()};
  }
  // The few fields a list counts and sorts by, without the texts.
  const char* raw = record(index);
  if (!TableOfContents::rawHasMagic(_layout, raw)) return RowSummary{};
  uint32_t status = TableOfContents::statusOfRaw(_layout, raw);
  int64_t date = TableOfContents::dateOfRaw(_layout, raw);
  return RowSummary{(status & TableOfContents::kRead) != 0, (status & TableOfContents::kDeleted) != 0,
                    TableOfContents::virtualSizeOfRaw(_layout, raw),
                    date == 0 ? std::nullopt : std::optional<int64_t>(date)};
}

bool CachedBerkleyMessageRepository::lastLoadRebuilt() {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  return _rebuilt;
}

std::pair<std::string_view, std::string_view> CachedBerkleyMessageRepository::recordTextsAtIndex(size_t index) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  std::string_view table = tableBytes();
  if (index >= _bodyOffsets.size() || headerSize() + (index + 1) * recordSize() > table.size()) return {};
  const char* raw = record(index);
  if (!TableOfContents::rawHasMagic(_layout, raw)) return {};
  return {TableOfContents::fromOfRaw(_layout, raw), TableOfContents::subjectOfRaw(_layout, raw)};
}

void CachedBerkleyMessageRepository::visitRecordTexts(
    size_t first, size_t last, const std::function<void(size_t, std::string_view, std::string_view)>& visit) {
  std::lock_guard<std::recursive_mutex> guard(_lock);
  std::string_view table = tableBytes();
  last = std::min(last, _bodyOffsets.size());
  for (size_t i = first; i < last; ++i) {
    if (headerSize() + (i + 1) * recordSize() > table.size()) break;
    const char* raw = record(i);
    if (!TableOfContents::rawHasMagic(_layout, raw)) continue;
    visit(i, TableOfContents::fromOfRaw(_layout, raw), TableOfContents::subjectOfRaw(_layout, raw));
  }
}

}  // namespace mirabox
