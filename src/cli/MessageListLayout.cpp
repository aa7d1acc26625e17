// Lays the message list out in aligned columns for a terminal.
#include "cli/MessageListLayout.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>

#include "foundation/ByteCountText.h"

namespace mirabox::cli {

namespace {

// Turns message rows into aligned terminal lines, with the byte-level text helpers that needs.
// lines() builds each cell as text that is safe to print, measures the widest cell of each column,
// divides the leftover width between sender and subject, then pads or cuts each cell into place.
// Cleaning, measuring and cutting step through text with the same decode() and advance one byte
// where it fails, so they agree on where characters begin. Widths are terminal columns throughout,
// not bytes or code points.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";
constexpr std::string_view kEllipsis = "\xe2\x80\xa6";

// The code point at TEXT[i] and its length in bytes; nothing for a byte
// that does not begin a well-formed UTF-8 sequence.
std::optional<char32_t> decode(std::string_view text, size_t i, size_t* length) {
  // On failure *length is left untouched, so callers set it to 1 first and move past just the one
  // bad byte, which lets decoding pick up again at the next good character.
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t n;
  // min is the smallest code point that needs this many bytes. It rejects overlong forms: c0 af
  // would decode to 0x2f, which is below 0x80 and belongs in a single byte.
  char32_t cp, min;
  if (c < 0x80) {
    *length = 1;
    return c;
  } else if ((c & 0xe0) == 0xc0) {
    n = 2, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text must be refused before the loop reads its
  // continuation bytes.
  if (i + n > text.size()) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Surrogates d800 to dfff and values above 10ffff fit the bit pattern but are not valid UTF-8.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  *length = n;
  return cp;
}

// Zero-width ranges are tested first, then the wide ones; whatever is in neither list counts as
// one column.
size_t columnsOf(char32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036f) || (cp >= 0x200b && cp <= 0x200f) || (cp >= 0xfe00 && cp <= 0xfe0f)) return 0;
  if ((cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) || (cp >= 0xac00 && cp <= 0xd7a3) ||
      (cp >= 0xf900 && cp <= 0xfaff) || (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
      (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1f64f) || (cp >= 0x1f900 && cp <= 0x1f9ff) ||
      (cp >= 0x20000 && cp <= 0x3fffd))
    return 2;
  return 1;
}

std::string shortDate(std::optional<int64_t> seconds, time_t now) {
  if (!seconds) return "-";
  time_t t = static_cast<time_t>(*seconds);
  struct tm then, today;
  localtime_r(&t, &then);
  localtime_r(&now, &today);
  char buf[32];
  // The day of the year repeats annually, so the year has to match too before only the time is
  // shown. A later date within the current year takes the month and day form.
  if (then.tm_year == today.tm_year && then.tm_yday == today.tm_yday)
    strftime(buf, sizeof buf, "%H:%M", &then);
  else if (then.tm_year == today.tm_year)
    strftime(buf, sizeof buf, "%b %d", &then);
  else
    strftime(buf, sizeof buf, "%Y-%m-%d", &then);
  return buf;
}

// Pads by display columns, because std::string counts bytes and would misalign accented or wide
// text. Text already wider than WIDTH comes back whole, so callers cut first where that matters.
std::string padded(const std::string& text, size_t width, bool right = false) {
  size_t w = MessageListLayout::displayWidth(text);
  std::string pad(w < width ? width - w : 0, ' ');
  return right ? pad + text : text + pad;
}

}  // namespace

size_t MessageListLayout::terminalWidth(int fd) {
  if (const char* columns = getenv("COLUMNS")) {
    char* end = nullptr;
    long n = strtol(columns, &end, 10);
    // The whole variable must be a number: "120" is used, while "", "80x" and "0" fall through to
    // the terminal query. The upper bound also rejects the LONG_MAX that strtol returns on
    // overflow.
    if (*columns && *end == '\0' && n > 0 && n < 100000) return static_cast<size_t>(n);
  }
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string MessageListLayout::terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    auto cp = decode(text, i, &length);
    // Covers the C0 controls, DEL and the C1 range 80 to 9f. Tabs and line feeds are replaced as
    // well, so a subject cannot break its row or shift the columns.
    if (!cp || *cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))
      out += kReplacement;
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

size_t MessageListLayout::displayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    auto cp = decode(text, i, &length);
    // An undecodable byte counts as one column, the same as the U+FFFD that terminalSafe() puts in
    // its place.
    width += cp ? columnsOf(*cp) : 1;
    i += length;
  }
  return width;
}

std::string MessageListLayout::cut(std::string_view text, size_t width) {
  if (displayWidth(text) <= width) return std::string(text);
  // Without this return, width - 1 below would wrap around to a huge value and nothing would be
  // cut.
  if (width == 0) return "";
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    auto cp = decode(text, i, &length);
    size_t w = cp ? columnsOf(*cp) : 1;
    // One column is kept for the ellipsis. A wide character that would straddle the limit is
    // dropped whole: three two-column characters cut to 4 give one character and "…", 3 columns in
    // all, and padded() fills the fourth.
    if (used + w > width - 1) break;
    out.append(text.substr(i, length));
    used += w;
    i += length;
  }
  return out + std::string(kEllipsis);
}

std::string MessageListLayout::lines(const std::vector<Row>& rows, size_t width, time_t now) {
  struct Cells {
    std::string number, flags, date, sender, subject, size;
  };
  std::vector<Cells> cells;
  size_t numberWidth = 1, flagsWidth = 1, dateWidth = 1, senderWidth = 0, subjectWidth = 0, sizeWidth = 1;
  for (const auto& row : rows) {
    // Cells are cleaned before they are measured, since displayWidth() expects text that is safe
    // for a terminal.
    Cells c{std::to_string(row.number), terminalSafe(row.flags),   shortDate(row.date, now),
            terminalSafe(row.sender),   terminalSafe(row.subject), tq::ByteCountText::stringForBytes(row.size)};
    numberWidth = std::max(numberWidth, displayWidth(c.number));
    flagsWidth = std::max(flagsWidth, displayWidth(c.flags));
    dateWidth = std::max(dateWidth, displayWidth(c.date));
    senderWidth = std::max(senderWidth, displayWidth(c.sender));
    subjectWidth = std::max(subjectWidth, displayWidth(c.subject));
    sizeWidth = std::max(sizeWidth, displayWidth(c.size));
    cells.push_back(std::move(c));
  }
  // Two spaces between columns; sender and subject share what is left, the
  // sender at most a third of it unless the subjects leave room.
  const size_t fixed = numberWidth + flagsWidth + dateWidth + sizeWidth + 5 * 2;
  // Subtracting only when there is something left keeps the unsigned value from wrapping; with no
  // room, sender and subject are cut to nothing.
  const size_t room = width > fixed ? width - fixed : 0;
  if (senderWidth + subjectWidth > room) {
    // The sender's share is a third of the room but not less than 12 columns, or the whole room if
    // that is smaller. Room 55 gives 18; room 24 gives 12 rather than 8.
    size_t senderShare = std::max(room / 3, std::min<size_t>(room, 12));
    // Short subjects hand their spare columns to the sender. With room 55, sender 40 and subject
    // 20, the share grows from 18 to 35 and the subject keeps its 20.
    if (subjectWidth < room - std::min(senderShare, room)) senderShare = room - subjectWidth;
    senderWidth = std::min(senderWidth, senderShare);
    // The subject takes whatever the sender leaves, so the two fill the room exactly: a sender of
    // 10 in a room of 55 leaves 45.
    subjectWidth = room - senderWidth;
  }
  std::string out;
  for (const auto& c : cells) {
    out += padded(c.number, numberWidth, true) + "  " + padded(c.flags, flagsWidth) + "  " + padded(c.date, dateWidth) +
           "  " + padded(cut(c.sender, senderWidth), senderWidth) + "  " +
           padded(cut(c.subject, subjectWidth), subjectWidth) + "  " + padded(c.size, sizeWidth, true) + "\n";
  }
  return out;
}

}  // namespace mirabox::cli
