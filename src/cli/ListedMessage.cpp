// ListedMessage: the flags and the two printed forms of a listed message.
#include "cli/ListedMessage.h"

#include <ctime>

#include "foundation/TQString.h"

namespace mirabox::cli {

// The first test that decides wins: NeXTmail, then the disposition, then the type, so a text/plain
// message marked as an attachment still counts.
bool ListedMessage::hasAttachments(const Header& h) {
  if (h.isNeXTmail()) return true;
  std::string disposition = tq::lowercase(std::string(tq::trimmed(h.contentDisposition().value_or(""))));
  // A prefix test, since parameters may follow, as in "attachment; filename=a.pdf".
  if (disposition.rfind("attachment", 0) == 0) return true;
  std::string type = tq::lowercase(std::string(tq::trimmed(h.contentType().value_or(""))));
  // "Text/HTML; charset=utf-8" comes out as "text/html"; without a ';', find gives npos and substr
  // keeps the whole value.
  type = std::string(tq::trimmed(type.substr(0, type.find(';'))));
  // A header with no content type counts as plain text.
  if (type.empty() || type.rfind("text/", 0) == 0) return false;
  if (type.rfind("multipart/", 0) == 0) return type == "multipart/mixed";
  return true;
}

std::string ListedMessage::flags(const Header& h) {
  std::string f;
  // The letters keep this order, so an unread, deleted message with files gives "NDA".
  if (!h.isRead()) f += 'N';
  if (h.isDeleted()) f += 'D';
  if (hasAttachments(h)) f += 'A';
  return f.empty() ? "-" : f;
}

std::string ListedMessage::oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  // Trimming comes last, so that a line feed at either end, a space by now, goes too.
  return std::string(tq::trimmed(s));
}

MessageListLayout::Row ListedMessage::row(const Header& h, size_t number) {
  return {number,
          flags(h),
          h.calendarDate(),
          oneLine(h.displayFrom().value_or("")),
          oneLine(h.decodedStringForKey("Subject:").value_or("")),
          h.size()};
}

std::string ListedMessage::tsvLine(const Header& h, size_t number) {
  std::string date = "-";
  if (auto seconds = h.calendarDate()) {
    time_t t = static_cast<time_t>(*seconds);
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
    date = buf;
  }
  // With oneLine on both free-text fields, their tabs and line feeds can't add columns or lines.
  // The temporaries behind c_str() live until the call returns.
  return tq::stringWithFormat("%zu\t%s\t%s\t%s\t%s\t%llu\n", number, flags(h).c_str(), date.c_str(),
                              oneLine(h.displayFrom().value_or("")).c_str(),
                              oneLine(h.decodedStringForKey("Subject:").value_or("")).c_str(),
                              static_cast<unsigned long long>(h.size()));
}

}  // namespace mirabox::cli
