// The encoded-word reader: one scan that alternates plain runs and encoded
// words, holding the bytes of a run of adjacent words in one charset until
// the run ends.
#include "message/EncodedWords.h"

#include "foundation/TQString.h"
#include "message/Base64.h"
#include "message/Charset.h"

namespace mirabox {
namespace {

struct Word {
  std::string_view charset;
  char encoding = 0;
  std::string_view text;
  size_t length = 0;  // of the whole "=?...?=" form
};

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The first place at or after a position where something is found, for
// positions that only grow: an answer holds for every position up to it,
// so one value with many false starts of encoded words (a megabyte of
// "=?x?q?a" without an end) is searched once, not once per start.
class NextPlace {
 public:
  template <typename Find>
  size_t at(size_t position, Find find) {
    if (!_known || position < _from || (_at != std::string_view::npos && position > _at)) {
      _at = find(position);
      _from = position;
      _known = true;
    }
    return _at;
  }

 private:
  bool _known = false;
  size_t _from = 0, _at = std::string_view::npos;
};

struct Searches {
  NextPlace close, blank;
};

// An encoded word starting at s[i] ("=?"), or nothing.
bool readWord(std::string_view s, size_t i, Word& w, Searches& searches) {
  if (s.compare(i, 2, "=?") != 0) return false;
  size_t p = i + 2;
  size_t q = s.find('?', p);
  if (q == std::string_view::npos || q == p || q + 2 >= s.size() || s[q + 2] != '?') return false;
  std::string_view charset = s.substr(p, q - p);
  for (char c : charset)
    if (isBlank(c) || static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
  char e = s[q + 1];
  if (e != 'B' && e != 'b' && e != 'Q' && e != 'q') return false;
  size_t t = q + 3;
  size_t end = searches.close.at(t, [&](size_t from) { return s.find("?=", from); });
  if (end == std::string_view::npos) return false;
  std::string_view text = s.substr(t, end - t);
  size_t blank = searches.blank.at(t, [&](size_t from) { return s.find_first_of(" \t\r\n", from); });
  if (blank < end) return false;
  if (size_t star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
  w.charset = charset;
  w.encoding = static_cast<char>(e & ~0x20);
  w.text = text;
  w.length = end + 2 - i;
  return true;
}

void appendDecodedText(std::string& bytes, const Word& w) {
  if (w.encoding == 'B') {
    bytes += decodedBase64Value(w.text);
    return;
  }
  for (size_t i = 0; i < w.text.size(); ++i) {
    char c = w.text[i];
    if (c == '_') {
      bytes += ' ';
    } else if (c == '=' && i + 2 < w.text.size() && hexValue(w.text[i + 1]) >= 0 && hexValue(w.text[i + 2]) >= 0) {
      bytes += static_cast<char>(hexValue(w.text[i + 1]) * 16 + hexValue(w.text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
}

void appendDisplayable(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    auto u = static_cast<unsigned char>(c);
    out += (u < 32 || u == 127) ? ' ' : c;
  }
}

}  // namespace

std::string EncodedWords::decodedHeaderValue(std::string_view value) {
  // Unfold: line ends go, the blanks that follow them stay.
  std::string unfolded;
  unfolded.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') unfolded += c;
  std::string_view s = unfolded;

  std::string out;
  out.reserve(s.size());
  std::string pending;  // bytes of adjacent words in one charset
  std::string_view pendingCharset;
  bool inWords = false;
  auto flush = [&] {
    if (pending.empty()) return;
    auto converted = Charset::toUTF8(pending, pendingCharset);
    appendDisplayable(out, converted ? *converted : Charset::fromUnlabeled(pending));
    pending.clear();
  };

  size_t i = 0, plainStart = 0;
  Searches searches;
  while (i < s.size()) {
    Word w;
    if (s[i] == '=' && readWord(s, i, w, searches)) {
      std::string_view plain = s.substr(plainStart, i - plainStart);
      bool onlyBlanks = true;
      for (char c : plain)
        if (!isBlank(c)) onlyBlanks = false;
      if (!(inWords && onlyBlanks)) {
        flush();
        appendDisplayable(out, Charset::fromUnlabeled(plain));
      } else if (!tq::equalsIgnoringCase(w.charset, pendingCharset)) {
        flush();
      }
      pendingCharset = w.charset;
      appendDecodedText(pending, w);
      inWords = true;
      i += w.length;
      plainStart = i;
      continue;
    }
    ++i;
  }
  flush();
  appendDisplayable(out, Charset::fromUnlabeled(s.substr(plainStart)));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace mirabox
