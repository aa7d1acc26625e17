// One message as the driver's message listings print it: the flags column
// ("N" unread, "D" marked deleted, "A" carries files; "-" for none), the
// sender and subject on one line, and the tab-separated line scripts read
// ("N\tFLAGS\tDATE\tFROM\tSUBJECT\tSIZE"). Values only.
#pragma once

#include <cstddef>
#include <string>

#include "cli/MessageListLayout.h"
#include "message/Header.h"

namespace mirabox::cli {

class ListedMessage {
 public:
  // Whether the message carries files, going by its header alone: a part
  // that is not text (or is marked an attachment), a multipart/mixed, or
  // NeXTmail. The parts of a multipart/alternative are one text told twice.
  static bool hasAttachments(const Header& header);
  static std::string flags(const Header& header);
  // Line feeds, returns and tabs as spaces, trimmed.
  static std::string oneLine(std::string text);
  // The row of the terminal layout; number counts from 1.
  static MessageListLayout::Row row(const Header& header, size_t number);
  // The tab-separated line, with its line feed.
  static std::string tsvLine(const Header& header, size_t number);
};

}  // namespace mirabox::cli
