// CachedHeader: record values before faulting, the lines afterwards; the
// flag bools stay the header's own either way.
#include "store/CachedHeader.h"

#include "foundation/TQString.h"
#include "foundation/UTF8.h"
#include "message/Charset.h"
#include "store/CachedHeaderSource.h"

namespace mirabox {
namespace {

// A record's sender or subject as a field value: ending with a line feed
// like a stored one. Tables written before records held decoded text kept
// the stored value cut at a byte limit, which may split a UTF-8 character:
// that last piece is left out, so that the rest still reads as UTF-8 (and
// not as windows-1252). Everything else is answered as stored; an encoded
// word is decoded when the value is read.
std::optional<std::string> recordValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::string value = text;
  if (!tq::UTF8::isValid(value)) {
    size_t end = value.size();
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(value[end - 1]) & 0xC0) == 0x80; ++back)
      --end;
    if (end > 0 && static_cast<unsigned char>(value[end - 1]) >= 0xC0 &&
        tq::UTF8::isValid(std::string_view(value.data(), end - 1)))
      value.resize(end - 1);
  }
  if (value.back() != '\n') value += '\n';
  return value;
}

}  // namespace

CachedHeader::CachedHeader(TableOfContents::Record record, std::weak_ptr<CachedHeaderSource> repository)
    : _record(std::move(record)), _repository(std::move(repository)) {
  setNotifiesObservers(false);
  _read = (_record.status & TableOfContents::kRead) != 0;
  _deleted = (_record.status & TableOfContents::kDeleted) != 0;
  _MIME = (_record.status & TableOfContents::kMIME) != 0;
  _NeXTmail = (_record.status & TableOfContents::kNeXTmail) != 0;
  _readreceipt = (_record.status & TableOfContents::kReadReceipt) != 0;
  setSize(_record.virtualSize);
  setNotifiesObservers(true);
}

CachedHeader::CachedHeader(std::string subject, std::string from, int64_t date,
                           std::weak_ptr<CachedHeaderSource> repository)
    : _repository(std::move(repository)) {
  _record.subject = std::move(subject);
  _record.from = std::move(from);
  _record.date = date;
}

std::string CachedHeader::recordDateString(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return "";
  // "%a, %d %b %y %H:%M:%S %z": the two-digit year is put in by hand.
  char day[32], time[32];
  size_t a = strftime(day, sizeof day, "%a, %d %b ", &tm);
  size_t b = strftime(time, sizeof time, " %H:%M:%S %z", &tm);
  return std::string(day, a) + tq::stringWithFormat("%02d", tm.tm_year % 100) + std::string(time, b);
}

std::optional<std::string> CachedHeader::substringForKey(std::string_view key) const {
  if (!_faulted.load()) {
    if (tq::equalsIgnoringCase(key, "Subject:")) return recordValue(_record.subject);
    if (tq::equalsIgnoringCase(key, "From:")) return recordValue(_record.from);
    if (tq::equalsIgnoringCase(key, "Date:"))
      return _record.date == 0 ? std::nullopt : std::optional<std::string>(recordDateString(_record.date));
  }
  return Header::substringForKey(key);
}

std::optional<int64_t> CachedHeader::calendarDate() const {
  if (!_faulted.load()) return _record.date == 0 ? std::nullopt : std::optional<int64_t>(_record.date);
  return Header::calendarDate();
}

void CachedHeader::faultLines() const {
  if (_faulted.load()) return;
  auto repository = _repository.lock();
  if (!repository) {
    _faulted = true;
    return;
  }
  repository->faultCachedHeader(const_cast<CachedHeader&>(*this));
}

void CachedHeader::setFlag(std::atomic<bool>& field, bool flag) {
  if (field.exchange(flag) == flag) return;
  changed();
}

void CachedHeader::setRead(bool flag) { setFlag(_read, flag); }
void CachedHeader::setDeleted(bool flag) { setFlag(_deleted, flag); }
void CachedHeader::setReadReceipt(bool flag) { setFlag(_readreceipt, flag); }
void CachedHeader::setMIME(bool flag) { setFlag(_MIME, flag); }
void CachedHeader::setNeXTmail(bool flag) { setFlag(_NeXTmail, flag); }

void CachedHeader::setField(int key, std::optional<std::string> value, bool front) {
  faultLines();
  bool present = value.has_value();
  Header::setField(key, std::move(value), front);
  if (key == kNextAttachment || key == kNextReference) {
    bool notify = notifiesObservers();
    setNotifiesObservers(false);
    setNeXTmail(present || Header::isNeXTmail());
    setNotifiesObservers(notify);
  } else if (key == kContentType || key == kContentTransferEncoding || key == kContentDisposition) {
    bool notify = notifiesObservers();
    setNotifiesObservers(false);
    setMIME(present || Header::isMIME());
    setNotifiesObservers(notify);
  }
}

std::shared_ptr<Header> CachedHeader::copy() const {
  faultLines();
  auto plain = std::make_shared<Header>(lines());
  plain->setNotifiesObservers(false);
  plain->setRead(_read);
  plain->setDeleted(_deleted);
  plain->setReadReceipt(isReadReceipt());
  plain->setSize(size());
  plain->setNotifiesObservers(true);
  return plain;
}

}  // namespace mirabox
