// Every local mailbox: the mailbox file plus the binary table of contents
// "TableOfContents" beside it (see TableOfContents for the layouts). Opening
// maps the table read-only and checks its header, its length against its
// count of records and a sample of its records (each must begin a "From "
// line of the mailbox); nothing else is read, so opening costs the same for
// ten messages or a million. A record is decoded when its row is asked for:
// its offsets when a message is read (the records around it checked then,
// a block at a time), its texts when a header (a CachedHeader) is made; a
// header reads its real lines from the mailbox file only when those are
// asked for. The flags read, deleted and read receipt live in the table: a
// flag change writes that one record in place with pwrite, which the shared
// mapping shows at once. Every other change of the table (append, delete,
// body write-back, rebuild) copies it into memory, writes the whole table
// atomically and maps the new file again.
//
// The table is stale, and rebuilt from a scan of the mailbox file, when its
// recorded mtime differs from the file's, when the file's size differs from
// the end of its last record, or when its first record's offset does not
// start a "From " line; a damaged table is rebuilt too. A rebuild keeps the
// flags: from the old table's records that still match a message (same
// sender, subject, date and size, in order; a record of a table written
// before records held display text, by date and size when its texts do
// not match), otherwise from the message's Status and X-Status lines.
//
// The mailbox file is read and written, and the table written, under the
// mailbox's MailboxLock (see BerkleyMailbox): creating the repository
// raises TQFileException when that lock cannot be had.
//
// Create repositories with repositoryWithPath.
#pragma once

#include <atomic>
#include <memory>

#include "foundation/FileDescriptor.h"
#include "store/BerkleyMessageRepository.h"
#include "store/CachedHeaderSource.h"
#include "store/TableMapping.h"
#include "store/TableOfContents.h"

namespace mirabox {

class CachedHeader;

class CachedBerkleyMessageRepository : public BerkleyMessageRepository, public CachedHeaderSource {
 public:
  explicit CachedBerkleyMessageRepository(std::string path) : BerkleyMessageRepository(std::move(path)) {}
  // Writes the records of headers whose flags changed and were not yet
  // written (their TQHeaderUpdated still waiting in the queue).
  ~CachedBerkleyMessageRepository() override;
  static std::shared_ptr<CachedBerkleyMessageRepository> repositoryWithPath(const std::string& path);

  // The mailbox's directory, then "TableOfContents".
  std::string tableOfContentsPath() const { return tableOfContentsPathForMailbox(path()); }
  static std::string tableOfContentsPathForMailbox(const std::string& mailboxPath);
  // Why the stored table does not describe the mailbox file ("missing",
  // "damaged: ..." or "stale: ..."); nothing when it does. Reads only.
  static std::optional<std::string> tableOfContentsProblem(const std::string& mailboxPath);

  // _initializeMessageOffsets: load the table, or rebuild it.
  void initializeMessageOffsets();
  // Scan the mailbox file and write a new table (flags kept as above).
  void buildTableOfContents();
  // Write the whole table (atomically); false when it cannot be written.
  // The headers keep their flags, also when the table is written as new
  // (after a rebuild), and the header is always written with the records.
  bool archiveTableOfContents();
  bool archiveTableOfContentsAsNew(bool) { return archiveTableOfContents(); }
  bool archiveTableOfContentsHeader() { return archiveTableOfContents(); }
  // Reads the header's lines from the mailbox file. Raises
  // NSInternalInconsistencyException "Header <%@: 0x%x> not found in
  // repository %@" for a header that is not this repository's.
  void faultCachedHeader(CachedHeader& header) override;

  size_t unreadCount() override;
  // Also rebuilds the table when a record read on demand was found damaged.
  bool update() override;

  // The read and deleted flags and the size of a message, from its header
  // where one was made, else from its record, without making a header: how
  // a message list counts a whole mailbox at the cost of its records only.
  struct RowSummary {
    bool read = false;
    bool deleted = false;
    uint64_t size = 0;
    std::optional<int64_t> date;  // as the header's calendarDate
  };
  RowSummary rowSummaryAtIndex(size_t index);
  // The sender and subject texts of the message's record (decoded, cut at
  // the record's limits), in place: valid until the repository changes,
  // so read them under its lock(). Empty when the record has none.
  std::pair<std::string_view, std::string_view> recordTextsAtIndex(size_t index);

  // For tests and the inspect command.
  TableOfContents::Layout layout();
  TableOfContents::Record recordAtIndex(size_t index);
  // Whether the last load had to rebuild the table.
  bool lastLoadRebuilt();

 protected:
  const char* className() const override { return "CachedBerkleyMessageRepository"; }
  void parse() override;
  void load() override;
  std::unique_ptr<MailboxLock::Hold> holdMailbox(bool createMissing = false) override;
  void reread() override;
  std::shared_ptr<Header> headerAt(size_t index) override;
  void writeHeaderBack(size_t index) override;
  void didAppend(size_t firstNew) override;
  void didDelete(const IndexList& removed) override;
  void didChangeBody(size_t index) override;
  void visitRecordTexts(size_t first, size_t last,
                        const std::function<void(size_t, std::string_view, std::string_view)>& visit) override;

 private:
  // Scans the mailbox file for a new table (keeping the flags of oldTable's
  // records that still describe a message) and writes it.
  void rebuild(std::string_view oldTable);
  // The steps of a rebuild: forget the current table; open the mailbox
  // (nothing when it is missing: the table stays empty; raises when it
  // cannot be read); scan it into records, answering their count (raises
  // when the scan fails); give them the user's flags of the old records.
  void startEmptyTable();
  tq::FileDescriptor openMailboxToScan(struct stat* st);
  size_t scanRecordsOf(int mailbox, uint64_t size);
  void keepUserFlagsOf(std::string_view oldTable, size_t count);
  // The table's bytes: the mapping, or the copy in memory while changing.
  std::string_view tableBytes() const { return _inMemory ? std::string_view(_table) : _mapping.bytes(); }
  const char* record(size_t index) const { return tableBytes().data() + headerSize() + index * recordSize(); }
  // A record to change: the table is copied into memory first.
  char* rawRecord(size_t index);
  std::string& tableInMemory();
  // After the table was written: map the file again when it holds exactly
  // the bytes written, and answer the offsets from it.
  void remapWrittenTable();
  // The offset columns answered from the current table's records.
  void answerOffsetsFromTable(size_t count, bool checked);
  uint64_t offsetFromTable(size_t index, bool body);
  void checkBlock(size_t block);
  size_t headerSize() const { return TableOfContents::headerSize(_layout); }
  size_t recordSize() const { return TableOfContents::recordSize(_layout); }
  // The record for message index from its header and the tables.
  TableOfContents::Record recordFor(size_t index, const Header& header);
  // Copies the flag bools of the headers made so far into their records.
  void syncStatuses();
  // Moves every record to the layout that the mailbox's size needs.
  void adoptLayoutForSize(uint64_t size);
  void patchOffsets(size_t index);

  TableOfContents::Layout _layout = TableOfContents::k32Bit;
  // The table file as it should be on disk (header, then the records):
  // mapped, or in _table while it is being changed.
  TableMapping _mapping;
  std::string _table;
  bool _inMemory = true;
  // Records are checked a block at a time when their offsets are first read.
  static constexpr size_t kBlockRecords = 256;
  std::unique_ptr<std::atomic<bool>[]> _checkedBlocks;
  size_t _lazyRecords = 0;
  std::atomic<bool> _tableDamaged{false};
  bool _rebuilt = false;
};

}  // namespace mirabox
