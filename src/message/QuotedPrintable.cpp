// The quoted-printable coder. The encoder lays out one input line at a time:
// each byte is a token one character wide (itself) or three ("=XX"); tokens
// fill output lines of at most 75 characters plus the soft-break "=", and the
// last piece of a line may use all 76.
#include "message/QuotedPrintable.h"

#include <cstring>

#include "foundation/TQLog.h"

namespace mirabox {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr size_t kSoftLimit = 75;  // characters before a soft break's "="
constexpr size_t kHardLimit = 76;

inline bool needsEscape(unsigned char c) { return c < 32 || c > 126 || c == '='; }

inline int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class LineEncoder {
 public:
  LineEncoder(const unsigned char* b, size_t m, std::string& out) : _b(b), _m(m), _out(out) {}

  void encode() {
    size_t total = 0;
    for (size_t i = 0; i < _m; ++i) total += width(i);
    size_t s = 0;
    while (s < _m) {
      // A piece that starts with "From " gets its "F" escaped.
      if (_m - s >= 5 && memcmp(_b + s, "From ", 5) == 0 && _from != s) {
        _from = s;
        total += 2;
      }
      if (total <= kHardLimit) {
        emit(s, _m);
        return;
      }
      // The tokens that fit before a soft break, and the best place to break.
      size_t used = 0, e = s, blank = 0, other = 0;
      while (e < _m && used + width(e) <= kSoftLimit) {
        unsigned char c = _b[e];
        bool escaped = isEscaped(e);
        if (escaped && e > s) other = e;  // break before the escape
        used += width(e);
        ++e;
        if (!escaped && (c == ' ' || c == '>')) blank = e;  // break after it
        if (!escaped && c == '-') other = e;
      }
      size_t cut = blank > s ? blank : other > s ? other : e;
      if (cut == s) cut = s + 1;  // cannot happen with a 75-column line, kept as a guard
      size_t emitted = emit(s, cut);
      _out += "=\n";
      total -= emitted;
      s = cut;
    }
  }

 private:
  bool isEscaped(size_t i) const {
    unsigned char c = _b[i];
    return needsEscape(c) || (c == ' ' && i + 1 == _m) || i == _from;
  }
  size_t width(size_t i) const { return isEscaped(i) ? 3 : 1; }

  size_t emit(size_t from, size_t to) {
    size_t w = 0;
    for (size_t i = from; i < to; ++i) {
      unsigned char c = _b[i];
      if (isEscaped(i)) {
        _out += '=';
        _out += kHex[c >> 4];
        _out += kHex[c & 15];
        w += 3;
      } else {
        _out += static_cast<char>(c);
        w += 1;
      }
    }
    return w;
  }

  const unsigned char* _b;
  size_t _m;
  std::string& _out;
  size_t _from = static_cast<size_t>(-1);
};

}  // namespace

std::string quotedPrintableStringWithData(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t start = 0;
  while (start < n) {
    const void* lf = memchr(p + start, '\n', n - start);
    size_t end = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
    LineEncoder(p + start, end - start, out).encode();
    if (!lf) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string quotedPrintableStringWithString(std::string_view text) { return quotedPrintableStringWithData(text); }

std::string decodeQuotedPrintableWithString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  bool warned = false;
  size_t i = 0;
  while (i < n) {
    const void* eq = memchr(t + i, '=', n - i);
    size_t stop = eq ? static_cast<size_t>(static_cast<const unsigned char*>(eq) - t) : n;
    out.append(reinterpret_cast<const char*>(t + i), stop - i);
    if (!eq) break;
    i = stop + 1;
    int digits = 0, high = 0;
    while (i < n) {
      unsigned char c = t[i];
      if (c == '\n') {  // soft break (or an escape cut short by the line end)
        ++i;
        break;
      }
      if (c == '\r') {
        ++i;
        continue;
      }
      int v = hexValue(c);
      if (v >= 0) {
        ++i;
        if (digits == 0) {
          high = v;
          digits = 1;
          continue;
        }
        out += static_cast<char>((high << 4) | v);
        break;
      }
      if ((c == ' ' || c == '\t') && digits == 0) {
        // Blanks a transport added between the "=" and the line end.
        size_t k = i;
        while (k < n && (t[k] == ' ' || t[k] == '\t' || t[k] == '\r')) ++k;
        if (k == n || t[k] == '\n') {
          i = k;
          continue;
        }
      }
      if (!warned) {
        TQ_LOG_WARNING("MIME", "Invalid character in quoted-printable sequence: %c", static_cast<char>(c));
        warned = true;
      }
      ++i;
      break;
    }
  }
  return out;
}

}  // namespace mirabox
