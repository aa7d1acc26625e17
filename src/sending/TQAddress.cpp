// The address parser: a scanner for RFC 5322 tokens (atoms that may hold
// blanks, quoted strings with quoted pairs, nested comments, domain
// literals) and a recursive-descent reading of address lists, groups,
// mailboxes and route addresses. Line folding (a line end followed by a
// blank) and a final line end count as blanks; any other carriage return,
// line feed or NUL, and every other control character, is a syntax error.
// Every parse keeps its state on the stack, so parses may run on any thread.
#include "sending/TQAddress.h"

#include <functional>

#include "foundation/Bundle.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"

namespace mirabox {
namespace {

constexpr std::string_view kAtomSpecials = "!#$%&'*+-/=?^_`{|}~";
constexpr int kMaxGroupDepth = 200;

bool isLetterOrDigit(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Characters an atom is made of while parsing; bytes above 127 are taken as
// parts of UTF-8 names.
bool isAtomText(unsigned char c) {
  return isLetterOrDigit(c) || kAtomSpecials.find(static_cast<char>(c)) != std::string_view::npos || c >= 128;
}

enum class Tok { Word, Dot, At, Comma, Colon, Semi, LAngle, RAngle, DomainLiteral, End, Error };

struct Token {
  Tok kind;
  std::string text;  // atom (blanks at its ends dropped), quoted string with quotes, literal with brackets
  bool quoted = false;
  bool spaceBefore = false;
  size_t start = 0, end = 0;
};

struct SyntaxError {
  std::string message;
  size_t token;
};

class Scanner {
 public:
  explicit Scanner(std::string_view s) : _s(s) {}

  std::vector<Token> tokens() {
    std::vector<Token> out;
    for (;;) {
      out.push_back(next());
      if (out.back().kind == Tok::End || out.back().kind == Tok::Error) return out;
    }
  }

 private:
  // Length of a blank at i: space, tab, a folding line end with the blank
  // after it, or a line end that ends the text; 0 otherwise.
  size_t blankAt(size_t i) const {
    char c = _s[i];
    if (c == ' ' || c == '\t') return 1;
    size_t lineEnd = c == '\n' ? 1 : (c == '\r' && i + 1 < _s.size() && _s[i + 1] == '\n') ? 2 : 0;
    if (lineEnd == 0) return 0;
    size_t after = i + lineEnd;
    if (after == _s.size() || _s[after] == ' ' || _s[after] == '\t') return lineEnd;
    return 0;
  }

  // Skips a comment starting at _p; false when it is not closed or holds a
  // character that is refused.
  bool skipComment() {
    int depth = 0;
    while (_p < _s.size()) {
      unsigned char c = static_cast<unsigned char>(_s[_p]);
      if (size_t b = blankAt(_p)) {
        _p += b;
        continue;
      }
      if (c == '\\') {
        if (_p + 1 >= _s.size() || refused(static_cast<unsigned char>(_s[_p + 1]))) return false;
        _p += 2;
        continue;
      }
      if (refused(c)) return false;
      ++_p;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) return true;
    }
    return false;
  }

  static bool refused(unsigned char c) { return (c < 32 && c != '\t') || c == 127; }

  Token make(Tok kind, size_t start, std::string text = {}) {
    Token t{kind, std::move(text)};
    t.start = start;
    t.end = _p;
    t.spaceBefore = _space;
    _space = false;
    return t;
  }

  Token next() {
    for (;;) {
      if (_p >= _s.size()) return make(Tok::End, _p);
      if (size_t b = blankAt(_p)) {
        _p += b;
        _space = true;
        continue;
      }
      if (_s[_p] == '(') {
        size_t start = _p;
        if (!skipComment()) {
          _p = start + 1;
          return make(Tok::Error, start, "(");
        }
        _space = true;
        continue;
      }
      break;
    }
    size_t start = _p;
    unsigned char c = static_cast<unsigned char>(_s[_p]);
    if (isAtomText(c)) {
      size_t lastText = _p;
      while (_p < _s.size()) {
        unsigned char d = static_cast<unsigned char>(_s[_p]);
        if (isAtomText(d)) {
          lastText = ++_p;
        } else if (d == ' ' || d == '\t') {
          ++_p;
        } else {
          break;
        }
      }
      std::string text(_s.substr(start, lastText - start));
      Token t = make(Tok::Word, start, std::move(text));
      // Blanks after the atom separate it from what follows.
      if (lastText < _p) _space = true;
      return t;
    }
    if (c == '"') {
      std::string text = "\"";
      ++_p;
      while (_p < _s.size()) {
        unsigned char d = static_cast<unsigned char>(_s[_p]);
        if (d == '"') {
          ++_p;
          text += '"';
          Token t = make(Tok::Word, start, std::move(text));
          t.quoted = true;
          return t;
        }
        if (d == '\\') {
          if (_p + 1 >= _s.size() || refused(static_cast<unsigned char>(_s[_p + 1]))) break;
          text += _s.substr(_p, 2);
          _p += 2;
          continue;
        }
        if (d == '\r' || d == '\n') {
          size_t b = blankAt(_p);
          if (b == 0) break;
          _p += b;  // folding: the line end goes, the blank after it stays
          continue;
        }
        if (refused(d)) break;
        text += static_cast<char>(d);
        ++_p;
      }
      _p = _p < _s.size() ? _p + 1 : _p;
      return make(Tok::Error, start, std::string(_s.substr(start, _p - start)));
    }
    if (c == '[') {
      std::string text = "[";
      ++_p;
      while (_p < _s.size()) {
        unsigned char d = static_cast<unsigned char>(_s[_p]);
        if (d == ']') {
          ++_p;
          text += ']';
          return make(Tok::DomainLiteral, start, std::move(text));
        }
        if (d == '\\') {
          if (_p + 1 >= _s.size() || refused(static_cast<unsigned char>(_s[_p + 1]))) break;
          text += _s.substr(_p, 2);
          _p += 2;
          continue;
        }
        if (size_t b = blankAt(_p)) {  // blanks are removed from literals
          _p += b;
          continue;
        }
        if (refused(d) || d == '[') break;
        text += static_cast<char>(d);
        ++_p;
      }
      _p = _p < _s.size() ? _p + 1 : _p;
      return make(Tok::Error, start, std::string(_s.substr(start, _p - start)));
    }
    ++_p;
    switch (c) {
      case '.': return make(Tok::Dot, start, ".");
      case '@': return make(Tok::At, start, "@");
      case ',': return make(Tok::Comma, start, ",");
      case ':': return make(Tok::Colon, start, ":");
      case ';': return make(Tok::Semi, start, ";");
      case '<': return make(Tok::LAngle, start, "<");
      case '>': return make(Tok::RAngle, start, ">");
      default: return make(Tok::Error, start, std::string(1, static_cast<char>(c)));
    }
  }

  std::string_view _s;
  size_t _p = 0;
  bool _space = false;
};

std::string withoutBlanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, std::vector<TQAddress>& out) : _t(std::move(tokens)), _out(out) {}

  void parse() {
    parseList(false, 0);
    if (peek().kind != Tok::End) fail();
  }

 private:
  const Token& peek(size_t k = 0) const { return _t[std::min(_i + k, _t.size() - 1)]; }
  const Token& take() { return _t[std::min(_i++, _t.size() - 1)]; }
  [[noreturn]] void fail(const char* message = "parse error") const {
    throw SyntaxError{message, std::min(_i, _t.size() - 1)};
  }
  void expect(Tok kind) {
    if (peek().kind != kind) fail();
    ++_i;
  }

  void parseList(bool inGroup, int depth) {
    for (;;) {
      parseAddress(depth);
      Tok k = peek().kind;
      if (k == Tok::Comma) {
        ++_i;
        continue;
      }
      if ((inGroup && k == Tok::Semi) || (!inGroup && k == Tok::End)) return;
      fail();
    }
  }

  void parseAddress(int depth) {
    const Token& t = peek();
    if (t.kind == Tok::Comma || t.kind == Tok::End || t.kind == Tok::Semi) return;  // an empty member
    if (t.kind == Tok::LAngle) {
      parseRouteAddr(std::nullopt);
      return;
    }
    if (t.kind != Tok::Word) fail();
    size_t first = _i;
    while (peek().kind == Tok::Word || peek().kind == Tok::Dot) ++_i;
    size_t last = _i;  // words and dots in [first, last)
    Tok next = peek().kind;
    if (next == Tok::At || next == Tok::Comma || next == Tok::End || next == Tok::Semi) {
      std::string local = localPart(first, last);
      TQAddress a;
      a.setUserName(local);
      if (next == Tok::At) {
        ++_i;
        std::string domain = parseDomain();
        a.setDomain(domain);
        a.setAddress(local + "@" + domain);
      } else {
        a.setAddress(local);
      }
      _out.push_back(std::move(a));
      return;
    }
    std::string phrase = phraseText(first, last);
    if (next == Tok::LAngle) {
      parseRouteAddr(phrase.empty() ? std::nullopt : std::optional<std::string>(phrase));
      return;
    }
    if (next == Tok::Colon) {
      if (depth >= kMaxGroupDepth) fail("parser stack overflow");
      ++_i;
      parseList(true, depth + 1);
      expect(Tok::Semi);
      return;
    }
    fail();
  }

  // word ("." word)*: atoms lose their blanks, quoted strings stay as written.
  std::string localPart(size_t first, size_t last) {
    std::string out;
    for (size_t k = first; k < last; ++k) {
      bool wantWord = (k - first) % 2 == 0;
      if ((_t[k].kind == Tok::Word) != wantWord) {
        _i = k;
        fail();
      }
      out += _t[k].quoted ? _t[k].text : withoutBlanks(_t[k].text);
    }
    if ((last - first) % 2 == 0) {
      _i = last;
      fail();
    }
    return out;
  }

  // The words (and the dots of obsolete phrases such as "John Q. Public"),
  // a blank between two where the text had one; trimmed.
  std::string phraseText(size_t first, size_t last) const {
    std::string out;
    for (size_t k = first; k < last; ++k) {
      if (_t[k].spaceBefore && !out.empty()) out += ' ';
      out += _t[k].text;
    }
    return std::string(tq::trimmed(out));
  }

  std::string parseDomain() {
    std::string out;
    for (;;) {
      const Token& t = take();
      if (t.kind == Tok::Word && !t.quoted)
        out += withoutBlanks(t.text);
      else if (t.kind == Tok::DomainLiteral)
        out += t.text;
      else {
        --_i;
        fail();
      }
      if (peek().kind != Tok::Dot) return out;
      ++_i;
      out += '.';
    }
  }

  void parseRouteAddr(std::optional<std::string> phrase) {
    expect(Tok::LAngle);
    std::string route;
    if (peek().kind == Tok::At) {
      while (peek().kind == Tok::At) {
        ++_i;
        route += "@" + parseDomain();
        // The commas of RFC 822's route list are optional here.
        if (peek().kind == Tok::Comma && peek(1).kind == Tok::At) {
          ++_i;
          route += ',';
        }
      }
      expect(Tok::Colon);
      route += ':';
    }
    if (peek().kind != Tok::Word) fail();
    size_t first = _i;
    while (peek().kind == Tok::Word || peek().kind == Tok::Dot) ++_i;
    std::string local = localPart(first, _i);
    TQAddress a;
    a.setUserName(local);
    std::string spec = local;
    if (peek().kind == Tok::At) {
      ++_i;
      std::string domain = parseDomain();
      a.setDomain(domain);
      spec += "@" + domain;
    }
    expect(Tok::RAngle);
    std::string text = "<" + route + spec + ">";
    if (phrase) {
      a.setFullName(*phrase);
      text = *phrase + " " + text;
    }
    a.setAddress(text);
    _out.push_back(std::move(a));
  }

  std::vector<Token> _t;
  size_t _i = 0;
  std::vector<TQAddress>& _out;
};

// Control characters of a text shown in an error message become "?".
std::string printable(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

std::string fillIn(std::string format, const std::vector<std::string>& values) {
  size_t at = 0;
  for (const auto& v : values) {
    at = format.find("%s", at);
    if (at == std::string::npos) break;
    format.replace(at, 2, v);
    at += v.size();
  }
  return format;
}

}  // namespace

const std::bitset<256>& TQAddress::atomCharacterSet() {
  static const std::bitset<256> set = [] {
    std::bitset<256> s;
    for (int c = 0; c < 128; ++c)
      if (isLetterOrDigit(static_cast<unsigned char>(c)) || c == ' ' ||
          kAtomSpecials.find(static_cast<char>(c)) != std::string_view::npos)
        s.set(static_cast<size_t>(c));
    return s;
  }();
  return set;
}

const std::bitset<256>& TQAddress::nonAtomCharacterSet() {
  static const std::bitset<256> set = ~atomCharacterSet();
  return set;
}

std::vector<TQAddress> TQAddress::addressesWithString(std::string_view text) {
  std::vector<TQAddress> out;
  std::vector<Token> tokens = Scanner(text).tokens();
  try {
    Parser(tokens, out).parse();
  } catch (const SyntaxError& e) {
    const Token& t = tokens[e.token];
    std::string reason =
        fillIn(tq::localized("One or more of the addresses are not RFC-822 compliant e-mail addresses: %s on or near "
                             "address %s%s"),
               {e.message, printable(t.kind == Tok::End ? "" : t.text), printable(text.substr(t.end))});
    throw tq::TQException(tq::kInternalInconsistencyException, reason);
  }
  return out;
}

std::optional<TQAddress> TQAddress::addressWithString(std::string_view text) {
  try {
    auto list = addressesWithString(text);
    if (list.size() != 1) return std::nullopt;
    return std::move(list[0]);
  } catch (const tq::TQException&) {
    return std::nullopt;
  }
}

std::vector<std::string> TQAddress::addressStringsWithString(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  bool quoted = false;
  int comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && (quoted || comment > 0)) {
      ++i;
      continue;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"' && comment == 0) {
      quoted = true;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (c == ',' && comment == 0 && i > 0) {
      out.emplace_back(tq::trimmed(text.substr(start, i - start)));
      start = i + 1;
      while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                     text[start] == '\n'))
        ++start;
    }
  }
  std::string_view last = start < text.size() ? tq::trimmed(text.substr(start)) : std::string_view();
  if (!last.empty()) out.emplace_back(last);
  return out;
}

bool TQAddress::stringRequiresQuoting(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return false;
  const auto& atoms = atomCharacterSet();
  for (unsigned char c : text)
    if (!atoms.test(c)) return true;
  return false;
}

std::string TQAddress::simpleDescription() const {
  if (_userName && _domain) return *_userName + "@" + *_domain;
  return _userName.value_or("");
}

std::string TQAddress::verboseDescription() const {
  if (!_fullName || _fullName->empty()) return simpleDescription();
  if (!stringRequiresQuoting(*_fullName)) return *_fullName + " <" + simpleDescription() + ">";
  // Quotes and backslashes inside the name are escaped, so the result is
  // one quoted string.
  std::string quoted = "\"";
  for (char c : *_fullName) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + simpleDescription() + ">";
}

std::string TQAddress::description() const {
  return _address.value_or("") + ": " + _fullName.value_or("") + " <" + _userName.value_or("") + "@" +
         _domain.value_or("") + ">";
}

bool TQAddress::isEqual(TQAddress& other) {
  if (this == &other) return true;
  if (!(*this == other)) return false;
  if (!_address) _address = other._address;
  if (!other._address) other._address = _address;
  if (!_fullName) _fullName = other._fullName;
  if (!other._fullName) other._fullName = _fullName;
  return true;
}

size_t TQAddress::hash() const {
  std::hash<std::string> h;
  return (_userName ? h(*_userName) : 0) + (_domain ? h(*_domain) : 0);
}

}  // namespace mirabox
