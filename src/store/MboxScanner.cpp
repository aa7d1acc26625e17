// MboxScanner: reads in blocks that end at a line boundary (a block that
// holds no line feed at all is the middle of one long line), looks for
// "\nFrom " in bodies and walks the header lines one by one. A header that
// straddles two blocks is gathered into a string; every other header is
// handed to the handler as a view into the block.
#include "store/MboxScanner.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <memory>

#include "foundation/TQString.h"

namespace mirabox {
namespace {

bool isFromLine(const char* p, size_t available) { return available >= 5 && std::memcmp(p, "From ", 5) == 0; }

// The first line start at or after p in [p, limit) that begins with "From ",
// given that p itself is a line start; limit when there is none. Bodies
// are most of a mailbox: sixteen bytes at a time are checked for a line
// feed followed by "F", and only those places are compared.
size_t findFromLine(const char* buf, size_t p, size_t limit) {
  if (isFromLine(buf + p, limit - p)) return p;
  size_t i = p;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n'), capitalF = _mm_set1_epi8('F');
  while (i + 17 <= limit) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i + 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lineFeed), _mm_cmpeq_epi8(next, capitalF))));
    while (mask) {
      size_t start = i + static_cast<size_t>(__builtin_ctz(mask)) + 1;
      if (start + 5 <= limit && std::memcmp(buf + start, "From ", 5) == 0) return start;
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  for (; i + 1 < limit; ++i)
    if (buf[i] == '\n' && buf[i + 1] == 'F' && i + 6 <= limit && std::memcmp(buf + i + 1, "From ", 5) == 0)
      return i + 1;
  return limit;
}

class ScanState {
 public:
  explicit ScanState(const MboxScanner::Handler& handler) : _handler(handler) {}

  // Complete lines in buf[0, limit); buf[0] sits at file offset off. With
  // continuation, buf begins inside a line that an earlier block started.
  void lines(const char* buf, size_t limit, uint64_t off, bool continuation) {
    size_t p = 0;
    if (continuation) {
      const char* nl = static_cast<const char*>(std::memchr(buf, '\n', limit));
      p = nl ? static_cast<size_t>(nl - buf) + 1 : limit;
    }
    while (p < limit) {
      if (!_inHeader) {
        p = findFromLine(buf, p, limit);
        if (p >= limit) break;
        begin(off + p, p);
        p = lineEnd(buf, p, limit);
        continue;
      }
      size_t e = lineEnd(buf, p, limit);
      size_t len = e - p;
      if ((len == 1 && buf[p] == '\n') || (len == 2 && buf[p] == '\r' && buf[p + 1] == '\n')) {
        finish(off + e, buf, p);
      } else if (isFromLine(buf + p, len)) {
        finish(off + p, buf, p);
        begin(off + p, p);
      }
      p = e;
    }
  }

  // A block without a line feed: part of one line. Unless it continues a
  // line, it starts one, which may begin a message.
  void longLine(const char* buf, size_t total, uint64_t off, bool continuation) {
    if (!continuation && isFromLine(buf, total)) {
      if (_inHeader) finish(off, buf, 0);
      begin(off, 0);
    }
    blockEnds(buf, total);
  }

  // The block ends at limit: an open header keeps its text so far.
  void blockEnds(const char* buf, size_t limit) {
    if (!_inHeader) return;
    if (_gathering) {
      append(buf, limit);
    } else {
      _text.clear();
      append(buf + _headerBegin, limit - _headerBegin);
      _gathering = true;
    }
  }

  // The end of the data at file offset end.
  void endOfData(uint64_t end) {
    if (!_inHeader) return;
    _inHeader = false;
    _handler(MboxScanner::MessageBounds{_start, end}, _text, _complete);
  }

 private:
  static size_t lineEnd(const char* buf, size_t p, size_t limit) {
    const char* nl = static_cast<const char*>(std::memchr(buf + p, '\n', limit - p));
    return nl ? static_cast<size_t>(nl - buf) + 1 : limit;
  }

  void begin(uint64_t at, size_t index) {
    _inHeader = true;
    _start = at;
    _headerBegin = index;
    _gathering = false;
    _complete = true;
  }

  void finish(uint64_t bodyOffset, const char* buf, size_t textEnd) {
    _inHeader = false;
    if (_gathering) {
      append(buf, textEnd);
      _handler(MboxScanner::MessageBounds{_start, bodyOffset}, _text, _complete);
      _text.clear();
      return;
    }
    std::string_view text(buf + _headerBegin, textEnd - _headerBegin);
    bool complete = true;
    if (text.size() > MboxScanner::kMaximumHeaderText) {
      text = text.substr(0, MboxScanner::kMaximumHeaderText);
      complete = false;
    }
    _handler(MboxScanner::MessageBounds{_start, bodyOffset}, text, complete);
  }

  void append(const char* p, size_t n) {
    size_t room = MboxScanner::kMaximumHeaderText - std::min(_text.size(), MboxScanner::kMaximumHeaderText);
    if (n > room) {
      n = room;
      _complete = false;
    }
    _text.append(p, n);
  }

  const MboxScanner::Handler& _handler;
  bool _inHeader = false;
  bool _gathering = false;  // the text so far is in _text, the block continues it from 0
  bool _complete = true;
  uint64_t _start = 0;
  size_t _headerBegin = 0;
  std::string _text;
};

}  // namespace

bool MboxScanner::scanFile(int fd, uint64_t from, uint64_t end, const Handler& handler, std::string* reason,
                           size_t readSize) {
  if (readSize < 8) readSize = 8;
  std::unique_ptr<char[]> buf(new char[readSize]);
  ScanState state(handler);
  uint64_t off = from;
  size_t carry = 0;
  bool continuation = false;
  while (off + carry < end || carry > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(readSize - carry, end - (off + carry)));
    size_t got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, buf.get() + carry + got, want - got, static_cast<off_t>(off + carry + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (reason) *reason = tq::stringWithFormat("%s", strerror(errno));
        return false;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    size_t total = carry + got;
    bool atEnd = got < want || off + total >= end;
    if (total == 0) break;
    size_t limit = total;
    if (!atEnd) {
      const char* last = static_cast<const char*>(memrchr(buf.get(), '\n', total));
      limit = last ? static_cast<size_t>(last - buf.get()) + 1 : 0;
    }
    if (limit == 0) {
      state.longLine(buf.get(), total, off, continuation);
      continuation = true;
      off += total;
      carry = 0;
      continue;
    }
    state.lines(buf.get(), limit, off, continuation);
    continuation = false;
    state.blockEnds(buf.get(), limit);
    carry = total - limit;
    if (carry) std::memmove(buf.get(), buf.get() + limit, carry);
    off += limit;
    if (atEnd) break;
  }
  state.endOfData(off);
  return true;
}

void MboxScanner::scanBytes(std::string_view bytes, uint64_t base, const Handler& handler) {
  ScanState state(handler);
  if (!bytes.empty()) {
    state.lines(bytes.data(), bytes.size(), base, false);
    state.blockEnds(bytes.data(), bytes.size());
  }
  state.endOfData(base + bytes.size());
}

std::vector<MboxScanner::Part> MboxScanner::partsOfFile(int fd, uint64_t size, size_t count) {
  std::vector<uint64_t> starts{0};
  std::unique_ptr<char[]> buf(new char[kReadSize]);
  for (size_t k = 1; k < count; ++k) {
    uint64_t from = std::max(size / count * k, starts.back() + 1);
    // The first "From " line that starts at or after `from`: look from the
    // byte before it, so that a line starting exactly there is seen.
    uint64_t at = from - 1, found = size;
    while (at + 6 <= size && found == size) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(kReadSize, size - at));
      ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(at));
      if (n < 6) break;
      std::string_view block(buf.get(), static_cast<size_t>(n));
      size_t hit = block.find("\nFrom ");
      if (hit != std::string_view::npos) found = at + hit + 1;
      else at += static_cast<uint64_t>(n) - 5;  // keep the last bytes for a match across the reads
    }
    if (found >= size) break;
    starts.push_back(found);
  }
  std::vector<Part> parts;
  for (size_t k = 0; k < starts.size(); ++k) parts.push_back({starts[k], k + 1 < starts.size() ? starts[k + 1] : size});
  return parts;
}

bool MboxScanner::startsFromLine(int fd, uint64_t offset) {
  char probe[6];
  size_t want = offset > 0 ? 6 : 5;
  uint64_t at = offset > 0 ? offset - 1 : 0;
  ssize_t n = ::pread(fd, probe, want, static_cast<off_t>(at));
  if (n != static_cast<ssize_t>(want)) return false;
  const char* p = probe;
  if (offset > 0) {
    if (probe[0] != '\n') return false;
    ++p;
  }
  return std::memcmp(p, "From ", 5) == 0;
}

}  // namespace mirabox
