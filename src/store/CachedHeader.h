// The header of a message in a cached mailbox: it answers subject, sender,
// date, size and flags from its table-of-contents record and reads its real
// lines from the mailbox file only when something asks for them (faulting,
// once). Before faulting, the sender and subject are the record's display
// text (decoded and cut short); whoever shows the message's own fields
// faults the header first. Its flags read, deleted, read receipt, MIME and NeXTmail live in
// the record, not in Status lines: changing one enqueues TQHeaderUpdated,
// and the repository writes the record. A copy is a plain Header with the
// lines, carrying the flags in its Status and X-Status lines.
//
// The repository is held without ownership; a header whose repository is
// gone has no lines to read.
#pragma once

#include <atomic>
#include <memory>

#include "message/Header.h"
#include "store/TableOfContents.h"

namespace mirabox {

class CachedBerkleyMessageRepository;
class CachedHeaderSource;

class CachedHeader : public Header {
 public:
  // initWithMessageRecord:repository:
  CachedHeader(TableOfContents::Record record, std::weak_ptr<CachedHeaderSource> repository);
  // initWithSubject:from:date:repository:
  CachedHeader(std::string subject, std::string from, int64_t date, std::weak_ptr<CachedHeaderSource> repository);

  // Reads the lines from the mailbox file, once.
  void fault() const { faultLines(); }
  bool isFaulted() const { return _faulted.load(); }
  const TableOfContents::Record& record() const { return _record; }

  std::optional<std::string> substringForKey(std::string_view key) const override;
  std::optional<int64_t> calendarDate() const override;

  bool isRead() const override { return _read; }
  void setRead(bool flag) override;
  bool isDeleted() const override { return _deleted; }
  void setDeleted(bool flag) override;
  bool isReadReceipt() const override { return _readreceipt && !_read; }
  void setReadReceipt(bool flag) override;
  bool isMIME() const override { return _MIME; }
  void setMIME(bool flag);
  bool isNeXTmail() const override { return _NeXTmail; }
  void setNeXTmail(bool flag);

  std::shared_ptr<Header> copy() const override;

  // The record's date as the unfaulted header shows it.
  static std::string recordDateString(int64_t seconds);

 protected:
  void faultLines() const override;
  void setField(int key, std::optional<std::string> value, bool front) override;

 private:
  friend class CachedBerkleyMessageRepository;
  void setFlag(std::atomic<bool>& field, bool flag);

  TableOfContents::Record _record;
  // Atomic: a window sets them while a fetch thread writes the table.
  std::atomic<bool> _read{false};
  std::atomic<bool> _readreceipt{false};
  std::atomic<bool> _MIME{false};
  std::atomic<bool> _NeXTmail{false};
  std::atomic<bool> _deleted{false};
  mutable std::atomic<bool> _faulted{false};
  std::weak_ptr<CachedHeaderSource> _repository;
};

}  // namespace mirabox
