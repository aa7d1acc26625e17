// Finds the messages of a Berkeley mailbox file: one pass over large reads
// with memchr/memmem, keeping offsets, never copies of the bodies.
//
// A message begins at a line whose first five bytes are "From " outside a
// header (text before the first one belongs to no message). Its header runs
// to the first line that is exactly "\n" or "\r\n"; the body starts after
// it. A "From " line inside a header begins the next message there, and the
// unfinished one then has an empty body that starts where the next message
// does; a header still open at the end of the scanned range ends there.
//
// For each message the handler gets its start, its body offset and its
// header text (the separator line and the header lines, without the empty
// line). The text is a view valid only during the call; it is cut at
// kMaximumHeaderText bytes, and `complete` says whether it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirabox {

class MboxScanner {
 public:
  static constexpr size_t kMaximumHeaderText = 8 * 1024 * 1024;
  static constexpr size_t kReadSize = 1024 * 1024;

  struct MessageBounds {
    uint64_t start = 0;
    uint64_t bodyOffset = 0;
  };
  using Handler = std::function<void(const MessageBounds& bounds, std::string_view headerText, bool complete)>;

  // Scans [from, end) of the open file, readSize bytes at a time (at least
  // 8). False with a reason when a read fails; the handler has then seen
  // the messages before the failure.
  static bool scanFile(int fd, uint64_t from, uint64_t end, const Handler& handler, std::string* reason,
                       size_t readSize = kReadSize);
  // The same over bytes in memory; offsets count from the start of bytes
  // plus base.
  static void scanBytes(std::string_view bytes, uint64_t base, const Handler& handler);

  // True when the bytes at offset of the file begin a "From " line (at the
  // start of the file or after a line feed).
  static bool startsFromLine(int fd, uint64_t offset);

  // Every line that begins with "From " begins a message, in a header or
  // not, so a file splits into parts that each start at such a line (the
  // first at 0) and hold whole messages: scanning the parts one by one, or
  // at the same time, finds exactly the messages a scan of the whole file
  // finds. Up to count parts of about equal size; fewer when the file has
  // fewer places to split.
  struct Part {
    uint64_t begin, end;
  };
  static std::vector<Part> partsOfFile(int fd, uint64_t size, size_t count);
};

}  // namespace mirabox
