/*
 * Turns server bytes into one ImapResponse per read(), by recursive descent over a line buffer.
 * The tag and response word decide the route: a continuation or status keeps its text unparsed,
 * while anything else goes through values(), which calls value() for each item and comes back to
 * itself for nested lists. A literal replaces the buffer in the middle of this descent, so callers
 * up the stack go on at the new _pos. Failures travel up as false, with the error already filled
 * in. The same file also encodes outgoing strings.
 */
#include "retrieval/ImapResponseParser.h"

#include <cctype>

#include "foundation/TQString.h"

namespace mirabox {

namespace {
bool isAtomStop(unsigned char c) {
  return c == ' ' || c == '(' || c == ')' || c == '\r' || c == '\n' || c == '"' || c == '{';
}
}  // namespace

// The bytes of one response as they arrive: its lines and literal payloads,
// with a read position. It asks the source for more only when a literal
// announced at the end of a line has to be read.
class ImapResponseParser::Cursor {
 public:
  Cursor(ImapResponseParser& p, ImapParseError* e) : _p(p), _error(e) {}

  bool start() { return pullLine(); }
  bool failed() const { return _failed; }

  bool fail(const char* kind) {
    // Only the first failure is recorded, so the kind and offset name the original cause even if a
    // caller fails again.
    if (!_failed && _error) {
      _error->kind = kind;
      _error->offset = _consumed + _pos;
    }
    _failed = true;
    return false;
  }

  // The end of the buffer counts as a line end too, so callers need no separate bounds check
  // before peek().
  bool atLineEnd() const { return _pos >= _buf.size() || _buf[_pos] == '\r' || _buf[_pos] == '\n'; }
  char peek() const { return _pos < _buf.size() ? _buf[_pos] : '\0'; }
  void skipBlanks() {
    while (_pos < _buf.size() && _buf[_pos] == ' ') ++_pos;
  }

  std::string word() {
    size_t start = _pos;
    while (_pos < _buf.size() && _buf[_pos] != ' ' && _buf[_pos] != '\r' && _buf[_pos] != '\n') ++_pos;
    return _buf.substr(start, _pos - start);
  }

  std::string restOfLine() {
    size_t start = _pos;
    while (_pos < _buf.size() && _buf[_pos] != '\r' && _buf[_pos] != '\n') ++_pos;
    return _buf.substr(start, _pos - start);
  }

  // Values until the end of the line (depth 0) or the closing parenthesis.
  bool values(std::vector<ImapValue>& out, size_t depth) {
    // The top level is depth 0 and each list adds one, so with a limit of 64 the 65th nested list
    // fails. This bounds the recursion on the call stack.
    if (depth > _p._limits.maxDepth) return fail("nesting too deep");
    for (;;) {
      skipBlanks();
      if (atLineEnd()) {
        if (depth > 0) return fail("unterminated list");
        return true;
      }
      if (peek() == ')') {
        if (depth == 0) return fail("unexpected ')'");
        ++_pos;
        return true;
      }
      // The count belongs to the cursor, not to this list, so the limit covers the whole response
      // with all nested lists together.
      if (++_items > _p._limits.maxItems) return fail("too many items");
      ImapValue v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
    }
  }

  bool value(ImapValue& v, size_t depth) {
    char c = peek();
    if (c == '(') {
      ++_pos;
      v.kind = ImapValue::List;
      return values(v.items, depth + 1);
    }
    if (c == '"') return quoted(v);
    // "~{" opens a literal as "{" does; a "~" before anything else is read as part of an atom.
    if (c == '{' || (c == '~' && _pos + 1 < _buf.size() && _buf[_pos + 1] == '{')) return literal(v);
    return atom(v);
  }

  bool quoted(ImapValue& v) {
    ++_pos;
    v.kind = ImapValue::String;
    while (_pos < _buf.size()) {
      char c = _buf[_pos++];
      if (c == '"') return true;
      if (c == '\r' || c == '\n') {
        --_pos;
        return fail("line end inside a quoted string");
      }
      // A backslash makes the next byte plain text, whichever it is, so \" does not close the
      // string. A line end can't be escaped.
      if (c == '\\') {
        if (_pos >= _buf.size() || _buf[_pos] == '\r' || _buf[_pos] == '\n')
          return fail("line end inside a quoted string");
        c = _buf[_pos++];
      }
      v.text += c;
    }
    return fail("unterminated quoted string");
  }

  bool literal(ImapValue& v) {
    if (peek() == '~') ++_pos;
    ++_pos;  // '{'
    uint64_t n = 0;
    size_t digits = 0;
    while (_pos < _buf.size() && std::isdigit(static_cast<unsigned char>(_buf[_pos]))) {
      n = n * 10 + static_cast<uint64_t>(_buf[_pos++] - '0');
      // Stopping at the 13th digit keeps n far below the range of uint64_t, so the multiplication
      // can't wrap round before the size is compared with maxLiteral.
      if (++digits > 12) return fail("literal size too large");
    }
    if (_pos < _buf.size() && _buf[_pos] == '+') ++_pos;  // LITERAL+ form, seen from some servers
    if (digits == 0 || peek() != '}') return fail("malformed literal size");
    ++_pos;
    if (n > _p._limits.maxLiteral) return fail("literal size too large");
    // The literal's bytes follow the line end that ends this line.
    if (_pos < _buf.size() && _buf[_pos] == '\r') ++_pos;
    if (_pos >= _buf.size() || _buf[_pos] != '\n') return fail("literal not at the end of a line");
    ++_pos;
    // The buffer ends with the line last pulled, so the line feed just passed must be its last
    // byte; otherwise bytes of the literal would already be in the buffer.
    if (_pos != _buf.size()) return fail("literal not at the end of a line");
    std::string bytes;
    if (!_p._readBytes(static_cast<size_t>(n), bytes) || bytes.size() != n) return fail("connection");
    v.kind = ImapValue::String;
    v.text = std::move(bytes);
    // Nothing before the literal is read again: the buffer starts afresh
    // after it (offsets still count from the start of the response).
    _consumed += _buf.size() + n;
    _buf.clear();
    _pos = 0;
    // The list being read continues on this line. For "* 1 FETCH (RFC822 {5}", CR LF, "hello", "
    // UID 7)", the first line is 23 bytes, so _consumed becomes 28 and parsing resumes at the
    // blank before UID.
    return pullLine();  // the rest of the response
  }

  bool atom(ImapValue& v) {
    size_t start = _pos;
    // Blanks and parentheses inside square brackets belong to the atom, so BODY[HEADER.FIELDS
    // (FROM TO)] stays one item and the pairing of keys and values in a FETCH list holds. A line
    // end stops the atom even inside brackets.
    int bracket = 0;
    while (_pos < _buf.size()) {
      unsigned char c = static_cast<unsigned char>(_buf[_pos]);
      if (c == '[') ++bracket;
      if (c == ']' && bracket > 0) --bracket;
      if (c == '\r' || c == '\n') break;
      if (bracket == 0 && isAtomStop(c)) break;
      ++_pos;
    }
    if (_pos == start) return fail("unexpected character");
    v.text = _buf.substr(start, _pos - start);
    // Only the bare word becomes Nil; a quoted "NIL" goes through quoted() and stays a String.
    if (tq::equalsIgnoringCase(v.text, "NIL")) {
      v.kind = ImapValue::Nil;
      v.text.clear();
      return true;
    }
    // Any 19 digits fit in uint64_t, so stoull can't throw here. Longer runs of digits become an
    // Atom with their text intact.
    bool digits = v.text.size() <= 19;
    for (char ch : v.text)
      if (!std::isdigit(static_cast<unsigned char>(ch))) digits = false;
    if (digits) {
      v.kind = ImapValue::Number;
      v.number = std::stoull(v.text);
    } else {
      v.kind = ImapValue::Atom;
    }
    return true;
  }

  bool endOfResponse() {
    skipBlanks();
    if (!atLineEnd()) return fail("unexpected text at the end of the response");
    return true;
  }

 private:
  bool pullLine() {
    std::string line;
    if (!_p._readLine(line)) return fail("connection");
    // The partial line is kept and _pos put at its end, so the reported offset is where the bytes
    // broke off.
    if (line.empty() || line.back() != '\n') {
      _buf += line;
      _pos = _buf.size();
      return fail("line without a line end");
    }
    _buf += line;
    return true;
  }

  ImapResponseParser& _p;
  ImapParseError* _error;
  std::string _buf;
  size_t _pos = 0;
  size_t _consumed = 0;  // bytes of the response before _buf
  size_t _items = 0;
  bool _failed = false;
};

ImapResponseParser::ImapResponseParser(LineReader readLine, ByteReader readBytes, Limits limits)
    : _readLine(std::move(readLine)), _readBytes(std::move(readBytes)), _limits(limits) {}

std::optional<ImapResponse> ImapResponseParser::read(ImapParseError* error) {
  Cursor cur(*this, error);
  if (!cur.start()) return std::nullopt;
  ImapResponse r;
  r.tag = cur.word();
  if (r.tag.empty()) {
    cur.fail("missing tag");
    return std::nullopt;
  }
  cur.skipBlanks();
  if (r.tag == "+") {
    r.text = cur.restOfLine();
    return r;
  }
  std::string first = cur.word();
  bool numeric = !first.empty() && first.size() <= 19;
  for (char c : first)
    if (!std::isdigit(static_cast<unsigned char>(c))) numeric = false;
  // For "* 12 EXISTS" the number is 12 and the next word becomes the type. After a command's tag a
  // number isn't split off, but taken as the response word itself.
  if (numeric && r.tag == "*") {
    r.number = std::stoull(first);
    cur.skipBlanks();
    first = cur.word();
  }
  if (first.empty()) {
    cur.fail("missing response type");
    return std::nullopt;
  }
  // Upper case has to come before isStatus(), which compares exactly; "* ok" is then a status as
  // well.
  r.type = tq::uppercase(first);
  cur.skipBlanks();
  if (r.isStatus()) {
    if (cur.peek() == '[') {
      // Status text is free prose and never reaches values(), where a stray parenthesis would be
      // an error. From "[ALERT] Hi" the bracket closes at 6, giving the code "ALERT" and the text
      // "Hi".
      std::string rest = cur.restOfLine();
      size_t close = rest.find(']');
      if (close == std::string::npos) {
        cur.fail("unterminated response code");
        return std::nullopt;
      }
      r.code = rest.substr(1, close - 1);
      r.text = std::string(tq::trimmed(rest.substr(close + 1)));
    } else {
      r.text = cur.restOfLine();
    }
    return r;
  }
  if (!cur.values(r.values, 0) || !cur.endOfResponse()) return std::nullopt;
  return r;
}

std::optional<ImapResponse> ImapResponseParser::parse(std::string_view bytes, size_t* consumed, ImapParseError* error) {
  size_t pos = 0;
  auto readLine = [&](std::string& line) {
    if (pos >= bytes.size()) return false;
    size_t end = bytes.find('\n', pos);
    // A last line without a line feed is handed over as it is, and pullLine() then rejects it.
    size_t stop = end == std::string_view::npos ? bytes.size() : end + 1;
    line.assign(bytes.substr(pos, stop - pos));
    pos = stop;
    return true;
  };
  auto readBytes = [&](size_t n, std::string& out) {
    // Both readers advance the same pos, so a literal starts right after its line. Subtracting,
    // rather than adding n to pos, can't overflow.
    if (bytes.size() - pos < n) return false;
    out.assign(bytes.substr(pos, n));
    pos += n;
    return true;
  };
  ImapResponseParser parser(readLine, readBytes);
  auto r = parser.read(error);
  // Set after a failure too, where it tells how far the readers had got, not where the error lies.
  if (consumed) *consumed = pos;
  return r;
}

bool imapIsQuotable(std::string_view s) {
  if (s.size() > 1000) return false;
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0' || c >= 0x80) return false;
  return true;
}

std::string imapQuoted(std::string_view s) {
  // Strings over 1000 bytes take this form as well, even if every byte could be quoted.
  if (!imapIsQuotable(s)) return tq::stringWithFormat("{%zu}\r\n", s.size()) + std::string(s);
  std::string out = "\"";
  for (char c : s) {
    // Only the quote and the backslash need escaping: a"b goes out as "a\"b", and an empty string
    // as two quotes.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace mirabox
