#include "foundation/PlistSerialization.h"

#include <cctype>

#include "foundation/Console.h"
#include "foundation/FileManager.h"
#include "foundation/TQString.h"

namespace tq {

std::string PlistError::message() const { return stringWithFormat("%s at byte %zu", kind.c_str(), offset); }

namespace {

bool isBareChar(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : _text(text) {}

  std::optional<PlistValue> parseDocument(bool stringsFile, PlistError* error) {
    std::optional<PlistValue> result;
    skipSpace();
    if (_failed) return fail(error);
    if (stringsFile) {
      size_t save = _pos;
      // A strings file may also be a normal braced dictionary.
      if (_pos < _text.size() && _text[_pos] == '{') {
        result = parseValue();
      } else {
        _pos = save;
        result = parseDictionaryBody(/*braced=*/false);
      }
    } else {
      if (_pos >= _text.size()) {
        setError("empty property list");
        return fail(error);
      }
      result = parseValue();
    }
    if (!result) return fail(error);
    skipSpace();
    if (_failed) return fail(error);
    if (_pos != _text.size()) {
      setError("unexpected text after the property list");
      return fail(error);
    }
    return result;
  }

 private:
  std::optional<PlistValue> fail(PlistError* error) {
    if (error) *error = _error;
    return std::nullopt;
  }

  void setError(const char* kind) {
    if (_failed) return;
    _failed = true;
    _error.kind = kind;
    _error.offset = _pos;
  }

  void skipSpace() {
    while (_pos < _text.size()) {
      char c = _text[_pos];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++_pos;
      } else if (c == '/' && _pos + 1 < _text.size() && _text[_pos + 1] == '/') {
        while (_pos < _text.size() && _text[_pos] != '\n') ++_pos;
      } else if (c == '/' && _pos + 1 < _text.size() && _text[_pos + 1] == '*') {
        size_t end = _text.find("*/", _pos + 2);
        if (end == std::string_view::npos) {
          setError("unterminated comment");
          _pos = _text.size();
          return;
        }
        _pos = end + 2;
      } else {
        return;
      }
    }
  }

  std::optional<PlistValue> parseValue() {
    if (++_depth > 512) {
      setError("nesting too deep");
      return std::nullopt;
    }
    std::optional<PlistValue> v;
    skipSpace();
    if (_failed) return std::nullopt;
    if (_pos >= _text.size()) {
      setError("unexpected end of input");
      return std::nullopt;
    }
    char c = _text[_pos];
    if (c == '{') {
      ++_pos;
      v = parseDictionaryBody(true);
    } else if (c == '(') {
      ++_pos;
      v = parseArray();
    } else if (c == '<') {
      ++_pos;
      v = parseData();
    } else if (c == '"') {
      auto s = parseQuoted();
      if (s) v = PlistValue(std::move(*s));
    } else if (isBareChar(static_cast<unsigned char>(c))) {
      v = PlistValue(parseBare());
    } else {
      setError("unexpected character");
    }
    --_depth;
    return v;
  }

  std::string parseBare() {
    size_t start = _pos;
    while (_pos < _text.size() && isBareChar(static_cast<unsigned char>(_text[_pos]))) ++_pos;
    return std::string(_text.substr(start, _pos - start));
  }

  std::optional<std::string> parseQuoted() {
    ++_pos;  // opening quote
    std::string out;
    while (_pos < _text.size()) {
      char c = _text[_pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (_pos >= _text.size()) break;
      char e = _text[_pos++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'U': {
          unsigned code = 0;
          int n = 0;
          while (n < 4 && _pos < _text.size() && std::isxdigit(static_cast<unsigned char>(_text[_pos]))) {
            char h = _text[_pos++];
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
            ++n;
          }
          if (n == 0) {
            setError("bad \\U escape");
            return std::nullopt;
          }
          appendUtf8(out, code);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned code = static_cast<unsigned>(e - '0');
            int n = 1;
            while (n < 3 && _pos < _text.size() && _text[_pos] >= '0' && _text[_pos] <= '7') {
              code = code * 8 + static_cast<unsigned>(_text[_pos++] - '0');
              ++n;
            }
            out += static_cast<char>(code & 0xff);
          } else {
            out += e;  // \" \\ and any other character stand for themselves
          }
      }
    }
    setError("unterminated string");
    return std::nullopt;
  }

  static void appendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  std::optional<PlistValue> parseData() {
    std::string bytes;
    int half = -1;
    while (_pos < _text.size()) {
      char c = _text[_pos];
      if (c == '>') {
        if (half >= 0) {
          setError("odd number of hex digits in data");
          return std::nullopt;
        }
        ++_pos;
        return PlistValue::data(std::move(bytes));
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++_pos;
        continue;
      }
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        setError("bad character in data");
        return std::nullopt;
      }
      int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
      if (half < 0) {
        half = v;
      } else {
        bytes += static_cast<char>(half * 16 + v);
        half = -1;
      }
      ++_pos;
    }
    setError("unterminated data");
    return std::nullopt;
  }

  std::optional<PlistValue> parseArray() {
    PlistValue::Array items;
    skipSpace();
    if (_pos < _text.size() && _text[_pos] == ')') {
      ++_pos;
      return PlistValue(std::move(items));
    }
    for (;;) {
      auto v = parseValue();
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
      skipSpace();
      if (_failed) return std::nullopt;
      if (_pos >= _text.size()) {
        setError("unterminated array");
        return std::nullopt;
      }
      char c = _text[_pos];
      if (c == ',') {
        ++_pos;
        skipSpace();
        if (_pos < _text.size() && _text[_pos] == ')') {  // trailing comma
          ++_pos;
          return PlistValue(std::move(items));
        }
        continue;
      }
      if (c == ')') {
        ++_pos;
        return PlistValue(std::move(items));
      }
      setError("expected ',' or ')' in array");
      return std::nullopt;
    }
  }

  std::optional<PlistValue> parseDictionaryBody(bool braced) {
    PlistValue::Dictionary dict;
    for (;;) {
      skipSpace();
      if (_failed) return std::nullopt;
      if (_pos >= _text.size()) {
        if (braced) {
          setError("unterminated dictionary");
          return std::nullopt;
        }
        return PlistValue(std::move(dict));
      }
      if (braced && _text[_pos] == '}') {
        ++_pos;
        return PlistValue(std::move(dict));
      }
      std::string key;
      if (_text[_pos] == '"') {
        auto k = parseQuoted();
        if (!k) return std::nullopt;
        key = std::move(*k);
      } else if (isBareChar(static_cast<unsigned char>(_text[_pos]))) {
        key = parseBare();
      } else {
        setError("expected a key");
        return std::nullopt;
      }
      skipSpace();
      if (_failed) return std::nullopt;
      if (_pos >= _text.size() || _text[_pos] != '=') {
        // A strings file may list a key alone: it stands for itself.
        if (!braced && _pos < _text.size() && _text[_pos] == ';') {
          ++_pos;
          dict[key] = PlistValue(key);
          continue;
        }
        setError("expected '=' after key");
        return std::nullopt;
      }
      ++_pos;
      auto v = parseValue();
      if (!v) return std::nullopt;
      skipSpace();
      if (_failed) return std::nullopt;
      if (_pos >= _text.size() || _text[_pos] != ';') {
        setError("expected ';' after value");
        return std::nullopt;
      }
      ++_pos;
      dict[key] = std::move(*v);
    }
  }

  std::string_view _text;
  size_t _pos = 0;
  int _depth = 0;
  bool _failed = false;
  PlistError _error;
};

void writeValue(const PlistValue& v, std::string& out, int indent) {
  std::string pad(static_cast<size_t>(indent) * 4, ' ');
  if (v.isString()) {
    out += PlistSerialization::quotedString(v.string());
  } else if (v.isData()) {
    static const char* hex = "0123456789abcdef";
    out += '<';
    const std::string& b = v.dataBytes();
    for (size_t i = 0; i < b.size(); ++i) {
      if (i && i % 4 == 0) out += ' ';
      unsigned char c = static_cast<unsigned char>(b[i]);
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    out += '>';
  } else if (v.isArray()) {
    const auto& a = v.array();
    if (a.empty()) {
      out += "()";
      return;
    }
    out += "(\n";
    for (size_t i = 0; i < a.size(); ++i) {
      out += pad + "    ";
      writeValue(a[i], out, indent + 1);
      if (i + 1 < a.size()) out += ',';
      out += '\n';
    }
    out += pad + ")";
  } else {
    const auto& d = v.dictionary();
    if (d.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    for (const auto& [key, value] : d) {
      out += pad + "    " + PlistSerialization::quotedString(key) + " = ";
      writeValue(value, out, indent + 1);
      out += ";\n";
    }
    out += pad + "}";
  }
}

}  // namespace

std::optional<PlistValue> PlistSerialization::read(std::string_view text, PlistError* error) {
  return Parser(text).parseDocument(false, error);
}

std::optional<PlistValue> PlistSerialization::readStrings(std::string_view text, PlistError* error) {
  return Parser(text).parseDocument(true, error);
}

std::optional<PlistValue> PlistSerialization::readFile(const std::string& path, std::string* reason) {
  std::string text, why;
  if (!FileManager::readFile(path, text, &why)) {
    if (reason) *reason = why;
    return std::nullopt;
  }
  PlistError err;
  auto v = read(text, &err);
  if (!v) {
    why = stringWithFormat("Malformed property list %s: %s", path.c_str(), err.message().c_str());
    Console::log(why);
    if (reason) *reason = why;
  }
  return v;
}

std::string PlistSerialization::write(const PlistValue& value) {
  std::string out;
  writeValue(value, out, 0);
  return out;
}

bool PlistSerialization::writeFile(const PlistValue& value, const std::string& path, std::string* reason) {
  return FileManager::writeFileAtomically(path, write(value) + "\n", 0600, reason);
}

std::string PlistSerialization::quotedString(std::string_view s) {
  bool bare = !s.empty();
  for (unsigned char c : s)
    if (!isBareChar(c)) {
      bare = false;
      break;
    }
  // "//" or "/*" inside a bare word would read back as a comment.
  if (bare && (s.find("//") != std::string_view::npos || s.find("/*") != std::string_view::npos)) bare = false;
  if (bare) return std::string(s);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += stringWithFormat("\\%03o", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// PlistValue's, defined beside the writer it uses so that the value does not
// include its serialisation.
std::string PlistValue::description() const { return PlistSerialization::write(*this); }

}  // namespace tq
