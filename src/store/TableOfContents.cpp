// TableOfContents: little-endian integers read and written byte by byte, so
// the files are the same on every machine.
#include "store/TableOfContents.h"

#include <cstring>

#include "foundation/TQString.h"

namespace mirabox {
namespace {

// The bytes are read as unsigned because a plain char of 0x80 or more could be sign-extended and
// spoil the higher bits. The bytes 78 56 34 12 give 0x12345678.
uint32_t get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 | static_cast<uint32_t>(u[2]) << 16 |
         static_cast<uint32_t>(u[3]) << 24;
}

uint64_t get64(const char* p) { return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32; }

void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put64(char* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Offsets of the fields within a record of each layout.
struct Fields {
  // Byte positions counted from the start of a record; wide says whether the offsets, virtual size
  // and date take eight bytes instead of four. Magic and status take four in both layouts.
  size_t magic, messageOffset, bodyOffset, endOffset, virtualSize, status, date, from, subject;
  bool wide;
};
constexpr Fields k32{0, 4, 8, 12, 16, 20, 24, 28, 69, false};
// Status sits right behind the magic here, unlike in k32, which puts every eight-byte field at a
// multiple of eight.
constexpr Fields k64{0, 8, 16, 24, 32, 4, 40, 48, 89, true};
const Fields& fieldsOf(TableOfContents::Layout layout) { return layout == TableOfContents::k32Bit ? k32 : k64; }

uint64_t getOffset(const Fields& f, const char* raw, size_t at) { return f.wide ? get64(raw + at) : get32(raw + at); }

// Views the text up to its NUL without looking past the field. With no NUL in the field, the last
// byte is left out, as if it were the terminator. The view points into the record and lives no
// longer than those bytes.
std::string_view cStringView(const char* p, size_t size) {
  const void* nul = std::memchr(p, '\0', size);
  return std::string_view(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size - 1);
}

std::string cString(const char* p, size_t size) { return std::string(cStringView(p, size)); }

}  // namespace

std::optional<TableOfContents::FileHeader> TableOfContents::readHeader(std::string_view bytes) {
  // Twelve bytes cover the magic, the count and a four-byte time. The 64-bit header has an
  // eight-byte time, hence the further check for 16 below.
  if (bytes.size() < 12) return std::nullopt;
  FileHeader h;
  uint32_t magic = get32(bytes.data());
  h.count = get32(bytes.data() + 4);
  if (magic == kMagic) {
    h.layout = k32Bit;
    h.mailboxTime = get32(bytes.data() + 8);
    return h;
  }
  if (magic == kMagic64 && bytes.size() >= 16) {
    h.layout = k64Bit;
    h.mailboxTime = get64(bytes.data() + 8);
    return h;
  }
  return std::nullopt;
}

std::string TableOfContents::encodeHeader(const FileHeader& header) {
  std::string out(headerSize(header.layout), '\0');
  if (header.layout == k32Bit) {
    put32(out.data(), kMagic);
    put32(out.data() + 4, header.count);
    put32(out.data() + 8, static_cast<uint32_t>(header.mailboxTime));
  } else {
    put32(out.data(), kMagic64);
    put32(out.data() + 4, header.count);
    put64(out.data() + 8, header.mailboxTime);
  }
  return out;
}

std::optional<TableOfContents::Record> TableOfContents::decodeRecord(Layout layout, std::string_view raw) {
  // The size is compared first, so that the magic and the fields are read from a complete record.
  if (raw.size() != recordSize(layout) || !rawHasMagic(layout, raw.data())) return std::nullopt;
  const Fields& f = fieldsOf(layout);
  const char* p = raw.data();
  Record r;
  r.messageOffset = getOffset(f, p, f.messageOffset);
  r.bodyOffset = getOffset(f, p, f.bodyOffset);
  r.messageEndOffset = getOffset(f, p, f.endOffset);
  r.virtualSize = getOffset(f, p, f.virtualSize);
  r.status = get32(p + f.status);
  // A 32-bit date is widened without a sign: 0xFFFFFFFF reads as 4294967295, not -1.
  r.date = f.wide ? static_cast<int64_t>(get64(p + f.date)) : static_cast<int64_t>(get32(p + f.date));
  r.from = cString(p + f.from, kFromSize);
  r.subject = cString(p + f.subject, kSubjectSize);
  return r;
}

// Needs room for recordSize(layout) bytes at out. Zeroing them first supplies the NUL after each
// text and leaves no stale bytes behind a shorter one.
void TableOfContents::encodeRecord(Layout layout, const Record& r, char* out) {
  const Fields& f = fieldsOf(layout);
  std::memset(out, 0, recordSize(layout));
  if (f.wide) {
    put32(out + f.magic, kRecordMagic64);
    put64(out + f.messageOffset, r.messageOffset);
    put64(out + f.bodyOffset, r.bodyOffset);
    put64(out + f.endOffset, r.messageEndOffset);
    put64(out + f.virtualSize, r.virtualSize);
    put64(out + f.date, static_cast<uint64_t>(r.date));
  } else {
    put32(out + f.magic, kRecordMagic);
    put32(out + f.messageOffset, static_cast<uint32_t>(r.messageOffset));
    put32(out + f.bodyOffset, static_cast<uint32_t>(r.bodyOffset));
    put32(out + f.endOffset, static_cast<uint32_t>(r.messageEndOffset));
    put32(out + f.virtualSize, static_cast<uint32_t>(r.virtualSize));
    // A date that does not fit in 32 unsigned bits is stored as 0, so -1 comes back as 0 rather
    // than as 4294967295.
    put32(out + f.date, r.date >= 0 && r.date <= 0xFFFFFFFFll ? static_cast<uint32_t>(r.date) : 0);
  }
  put32(out + f.status, r.status);
  // One byte less than the field is the limit, which keeps the last zero from memset as
  // terminator.
  std::string_view from = cutAtCharacter(r.from, kFromSize - 1), subject = cutAtCharacter(r.subject, kSubjectSize - 1);
  std::memcpy(out + f.from, from.data(), from.size());
  std::memcpy(out + f.subject, subject.data(), subject.size());
}

std::string TableOfContents::encodeRecord(Layout layout, const Record& record) {
  std::string out(recordSize(layout), '\0');
  encodeRecord(layout, record, out.data());
  return out;
}

uint32_t TableOfContents::statusOfRaw(Layout layout, const char* raw) { return get32(raw + fieldsOf(layout).status); }

void TableOfContents::setStatusOfRaw(Layout layout, char* raw, uint32_t status) {
  put32(raw + fieldsOf(layout).status, status);
}

// Like the other functions that work on a raw record, this reads the field in place and checks
// neither size nor magic; the caller must point at a complete record of that layout.
uint64_t TableOfContents::messageOffsetOfRaw(Layout layout, const char* raw) {
  const Fields& f = fieldsOf(layout);
  return getOffset(f, raw, f.messageOffset);
}

uint64_t TableOfContents::bodyOffsetOfRaw(Layout layout, const char* raw) {
  const Fields& f = fieldsOf(layout);
  return getOffset(f, raw, f.bodyOffset);
}

uint64_t TableOfContents::endOffsetOfRaw(Layout layout, const char* raw) {
  const Fields& f = fieldsOf(layout);
  return getOffset(f, raw, f.endOffset);
}

uint64_t TableOfContents::virtualSizeOfRaw(Layout layout, const char* raw) {
  const Fields& f = fieldsOf(layout);
  return getOffset(f, raw, f.virtualSize);
}

std::string_view TableOfContents::fromOfRaw(Layout layout, const char* raw) {
  return cStringView(raw + fieldsOf(layout).from, kFromSize);
}

std::string_view TableOfContents::subjectOfRaw(Layout layout, const char* raw) {
  return cStringView(raw + fieldsOf(layout).subject, kSubjectSize);
}

int64_t TableOfContents::dateOfRaw(Layout layout, const char* raw) {
  const Fields& f = fieldsOf(layout);
  return f.wide ? static_cast<int64_t>(get64(raw + f.date)) : static_cast<int64_t>(get32(raw + f.date));
}

// Rewrites the four position fields and leaves status, date and texts alone. TableBuilder::build
// relies on this to complete a record, already encoded, once the end of its message is known.
void TableOfContents::setOffsetsOfRaw(Layout layout, char* raw, uint64_t messageOffset, uint64_t bodyOffset,
                                      uint64_t messageEndOffset, uint64_t virtualSize) {
  const Fields& f = fieldsOf(layout);
  if (f.wide) {
    put64(raw + f.messageOffset, messageOffset);
    put64(raw + f.bodyOffset, bodyOffset);
    put64(raw + f.endOffset, messageEndOffset);
    put64(raw + f.virtualSize, virtualSize);
  } else {
    put32(raw + f.messageOffset, static_cast<uint32_t>(messageOffset));
    put32(raw + f.bodyOffset, static_cast<uint32_t>(bodyOffset));
    put32(raw + f.endOffset, static_cast<uint32_t>(messageEndOffset));
    put32(raw + f.virtualSize, static_cast<uint32_t>(virtualSize));
  }
}

bool TableOfContents::rawHasMagic(Layout layout, const char* raw) {
  // The magic is at position 0 in both layouts, so no lookup in Fields is needed.
  return get32(raw) == (layout == k32Bit ? kRecordMagic : kRecordMagic64);
}

uint64_t TableOfContents::Contents::firstOffset() const {
  if (records.empty()) return 0;
  return messageOffsetOfRaw(header.layout, records.data());
}

uint64_t TableOfContents::Contents::endOffset() const {
  if (records.empty()) return 0;
  size_t size = recordSize(header.layout);
  // Records lie back to back, so stepping one record size back from the end reaches the last one.
  return endOffsetOfRaw(header.layout, records.data() + records.size() - size);
}

// Shortens text to at most limit bytes without splitting a UTF-8 character. For the bytes 61 C3 A9
// and limit 2, the byte at 2 is a continuation, so end moves back to 1 and just 61 is kept.
std::string_view TableOfContents::cutAtCharacter(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8;
  size_t end = limit;
  // Back over the continuation bytes of the character that the limit
  // would split; one character has at most three of them.
  auto continuation = [&](size_t i) { return (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80; };
  for (int back = 0; back < 3 && end > 0 && continuation(end); ++back) --end;
  // Still on a continuation byte after the steps back means the text is not valid UTF-8, so it is
  // cut at the plain limit.
  if (continuation(end)) end = limit;
  return utf8.substr(0, end);
}

namespace {

// Returns false so that a check can report and leave in one statement; both output pointers may be
// null.
bool failWith(std::string* reason, size_t* badRecord, size_t record, std::string why) {
  if (reason) *reason = std::move(why);
  if (badRecord) *badRecord = record;
  return false;
}

}  // namespace

// Compares the length with the header's count and looks at no record, so its cost does not grow
// with the table. The records it returns are a view into bytes, which must outlive them.
std::optional<TableOfContents::Contents> TableOfContents::parseLength(std::string_view bytes, std::string* reason,
                                                                      size_t* badRecord) {
  auto header = readHeader(bytes);
  if (!header) {
    failWith(reason, badRecord, 0, "the table's header is short or its magic number is wrong");
    return std::nullopt;
  }
  size_t hsize = headerSize(header->layout), rsize = recordSize(header->layout);
  // The count is widened before multiplying, so a large count from the file cannot wrap around in
  // 32 bits.
  uint64_t expected = hsize + static_cast<uint64_t>(header->count) * rsize;
  if (bytes.size() < expected) {
    // The number of complete records is also the index of the cut one: with 250 bytes left and
    // records of 100, records 0 and 1 are complete and record 2 is reported.
    size_t whole = (bytes.size() - hsize) / rsize;
    failWith(reason, badRecord, whole, tq::stringWithFormat("the table ends inside record %zu", whole));
    return std::nullopt;
  }
  if (bytes.size() > expected) {
    failWith(reason, badRecord, header->count,
             tq::stringWithFormat("the table holds more than its %u records", header->count));
    return std::nullopt;
  }
  Contents c;
  c.header = *header;
  c.records = bytes.substr(hsize, static_cast<size_t>(expected - hsize));
  return c;
}

// Checks records first up to but not including last, which must not exceed the number present. A
// table can be checked in pieces, since each piece also compares its first record with the end of
// the one before it.
bool TableOfContents::checkRecords(const Contents& c, size_t first, size_t last, std::string* reason,
                                   size_t* badRecord) {
  Layout layout = c.header.layout;
  size_t rsize = recordSize(layout);
  uint64_t previousEnd = first > 0 ? endOffsetOfRaw(layout, c.records.data() + (first - 1) * rsize) : 0;
  for (size_t i = first; i < last; ++i) {
    const char* raw = c.records.data() + i * rsize;
    if (!rawHasMagic(layout, raw))
      return failWith(reason, badRecord, i, tq::stringWithFormat("record %zu has a wrong magic number", i));
    uint64_t start = messageOffsetOfRaw(layout, raw), body = bodyOffsetOfRaw(layout, raw),
             end = endOffsetOfRaw(layout, raw);
    // An empty body is fine, an empty message is not: 100, 140, 140 passes, while 100, 100, 100
    // fails.
    if (start > body || body > end || start == end)
      return failWith(reason, badRecord, i, tq::stringWithFormat("record %zu has its offsets out of order", i));
    // Record 0 may begin at any offset. Each later one must leave neither gap nor overlap: after
    // an end of 500, the next start has to be 500.
    if (i > 0 && start != previousEnd)
      return failWith(reason, badRecord, i,
                      tq::stringWithFormat("record %zu does not begin where record %zu ends", i, i - 1));
    previousEnd = end;
  }
  return true;
}

std::optional<TableOfContents::Contents> TableOfContents::parse(std::string_view bytes, std::string* reason,
                                                                size_t* badRecord) {
  auto c = parseLength(bytes, reason, badRecord);
  // The length check has to succeed first, because checkRecords trusts the count and reads that
  // many records without looking at the size.
  if (!c || !checkRecords(*c, 0, c->header.count, reason, badRecord)) return std::nullopt;
  return c;
}

}  // namespace mirabox
