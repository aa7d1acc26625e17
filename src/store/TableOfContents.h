// The binary table-of-contents file beside a mailbox: its two layouts,
// reading and writing of the file header and of the message records, and
// the checks that tell whether a table still describes its mailbox file.
// Values only.
//
// The 32-bit layout (mailbox files under 4 GiB), all integers little-endian:
//   header, 12 bytes: magic 0x000ED0A8, count, mailbox mtime (seconds);
//   record i at 12 + 200 * i, 200 bytes: magic 0xCAFEBABE, messageOffset,
//   bodyOffset, messageEndOffset, virtualSize, status, date, then from (41
//   bytes, NUL-terminated), subject (129 bytes, NUL-terminated), 2 zero
//   bytes. The mtime and the date are read as unsigned 32-bit values.
//   The sender and subject hold the text a message list shows (decoded,
//   UTF-8, one line), cut at a character boundary; tables written before
//   held the stored field value cut at the byte limit, and still read.
// The 64-bit layout (mailbox files of 4 GiB and more):
//   header, 16 bytes: magic 0x000ED064, count, mailbox mtime (64-bit);
//   record i at 16 + 224 * i, 224 bytes: magic 0xCAFE0064, status, then
//   messageOffset, bodyOffset, messageEndOffset, virtualSize and date as
//   64-bit values, from (41 bytes), subject (129 bytes), 6 zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirabox {

class TableOfContents {
 public:
  enum Layout { k32Bit = 1, k64Bit = 2 };

  static constexpr uint32_t kMagic = 0x000ED0A8;
  static constexpr uint32_t kRecordMagic = 0xCAFEBABE;
  static constexpr uint32_t kMagic64 = 0x000ED064;
  static constexpr uint32_t kRecordMagic64 = 0xCAFE0064;
  static constexpr size_t kFromSize = 41;
  static constexpr size_t kSubjectSize = 129;

  // Status bits.
  static constexpr uint32_t kRead = 0x01;
  static constexpr uint32_t kDeleted = 0x02;
  static constexpr uint32_t kMIME = 0x04;
  static constexpr uint32_t kNeXTmail = 0x08;
  static constexpr uint32_t kReadReceipt = 0x10;

  static size_t headerSize(Layout layout) { return layout == k32Bit ? 12 : 16; }
  static size_t recordSize(Layout layout) { return layout == k32Bit ? 200 : 224; }
  // The layout for a mailbox file of that size: the 32-bit one below 4 GiB.
  static Layout layoutForMailboxSize(uint64_t size) { return size <= 0xFFFFFFFFull ? k32Bit : k64Bit; }

  struct Record {
    uint64_t messageOffset = 0;
    uint64_t bodyOffset = 0;
    uint64_t messageEndOffset = 0;
    uint64_t virtualSize = 0;
    uint32_t status = 0;
    int64_t date = 0;
    std::string from;     // at most 40 bytes of UTF-8
    std::string subject;  // at most 128 bytes of UTF-8
  };

  struct FileHeader {
    Layout layout = k32Bit;
    uint32_t count = 0;
    uint64_t mailboxTime = 0;
  };

  // The file header at the start of bytes; nothing for a short read or an
  // unknown magic.
  static std::optional<FileHeader> readHeader(std::string_view bytes);
  static std::string encodeHeader(const FileHeader& header);
  // A record of the layout; nothing for a wrong size or magic.
  static std::optional<Record> decodeRecord(Layout layout, std::string_view raw);
  // Writes recordSize(layout) bytes at out. Texts are cut to 40 and 128
  // bytes at a character boundary; offsets that do not fit the 32-bit
  // layout are the caller's error.
  static void encodeRecord(Layout layout, const Record& record, char* out);
  static std::string encodeRecord(Layout layout, const Record& record);
  // The raw record's status word and offsets without decoding the texts.
  static uint32_t statusOfRaw(Layout layout, const char* raw);
  static void setStatusOfRaw(Layout layout, char* raw, uint32_t status);
  static uint64_t messageOffsetOfRaw(Layout layout, const char* raw);
  static uint64_t bodyOffsetOfRaw(Layout layout, const char* raw);
  static uint64_t endOffsetOfRaw(Layout layout, const char* raw);
  static bool rawHasMagic(Layout layout, const char* raw);
  static uint64_t virtualSizeOfRaw(Layout layout, const char* raw);
  static int64_t dateOfRaw(Layout layout, const char* raw);
  // The sender and subject texts of a raw record, in place (no copy).
  static std::string_view fromOfRaw(Layout layout, const char* raw);
  static std::string_view subjectOfRaw(Layout layout, const char* raw);
  static void setOffsetsOfRaw(Layout layout, char* raw, uint64_t messageOffset, uint64_t bodyOffset,
                              uint64_t messageEndOffset, uint64_t virtualSize);

  // A whole table in memory, checked: the header, then exactly count
  // records, each with its magic, offsets in order (start <= body <= end),
  // each record ending where the next begins. On failure, the reason and
  // in *badRecord the first record at fault (or the count when the header
  // or the length is).
  struct Contents {
    FileHeader header;
    std::string_view records;  // count * recordSize bytes
    uint64_t firstOffset() const;
    uint64_t endOffset() const;  // the end of the last record; 0 without records
  };
  static std::optional<Contents> parse(std::string_view bytes, std::string* reason, size_t* badRecord);
  // The header and the length only (exactly count records); the records
  // themselves are left to checkRecords.
  static std::optional<Contents> parseLength(std::string_view bytes, std::string* reason, size_t* badRecord);
  // The checks parse makes of records [first, last): magic, offsets in
  // order, and each beginning where the one before it ends (record first
  // too, against first - 1).
  static bool checkRecords(const Contents& contents, size_t first, size_t last, std::string* reason, size_t* badRecord);

  // The longest start of utf8 that is at most limit bytes and does not end
  // inside a UTF-8 sequence (bytes that are not UTF-8 are cut at limit).
  static std::string_view cutAtCharacter(std::string_view utf8, size_t limit);
};

}  // namespace mirabox
