// The few values a table-of-contents record keeps about a message (sender,
// subject, date, flag bits), read either from a Header or straight from
// the header's bytes in the mailbox file. The byte reader answers exactly
// what the Header getters answer for the same text, without building a
// Header, so that a table is built from a large mailbox at the speed of
// the scan. The sender and subject are kept as a list shows them: the
// value decoded (unfolded, encoded words decoded, UTF-8, one line) and then
// cut to the record's room at a character boundary. Values only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message/Header.h"
#include "store/TableOfContents.h"

namespace mirabox {

class HeaderSummary {
 public:
  static constexpr size_t kFromLength = 40;
  static constexpr size_t kSubjectLength = 128;
  // Only this much of a stored value is decoded for a record: far more
  // than the record's room, and a hostile megabyte-long field costs no
  // more than an ordinary one.
  static constexpr size_t kDecodedPrefix = 4096;

  // The record's texts, date, status and virtual size; the offsets are the
  // caller's. size is the message's byte length.
  static TableOfContents::Record recordForHeaderText(std::string_view text, uint64_t size);
  static TableOfContents::Record recordForHeader(const Header& header);

  // The value of the field key ("Subject:") as Header::substringForKey
  // answers it for the header made of text.
  static std::optional<std::string> fieldValue(std::string_view text, std::string_view key);
  // The flag bits as Header's isRead, isDeleted, isMIME, isNeXTmail and
  // isReadReceipt answer them.
  static uint32_t statusForHeaderText(std::string_view text);

  // The record date for a Date value: TQGetDate's seconds, 0 when the
  // value is absent, empty or unreadable.
  static int64_t recordDate(const std::optional<std::string>& value);

  // A stored field value (as Header::substringForKey answers it) as a
  // record holds it: decoded for display, at most limit bytes, never
  // ending inside a UTF-8 sequence.
  static std::string recordText(std::string_view value, size_t limit);

 private:
  struct Reading;
};

}  // namespace mirabox
