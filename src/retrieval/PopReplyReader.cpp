/*
 * Takes single lines of a POP3 dialogue apart and converts a RETR reply into mailbox text. The
 * static helpers look at one line and keep no state. For a message, begin sets the output and
 * addLine then takes the reply line by line, moving from Header to Body to Done, or from Header to
 * Failed. Header lines wait in a buffer along with the offsets of three fields, because the
 * separator that goes before them is made from their values; body lines go straight to the output.
 */
#include "retrieval/PopReplyReader.h"

#include <climits>

#include "foundation/TQString.h"

namespace mirabox {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isEmptyLine(std::string_view line) { return line == "\r\n" || line == "\n"; }

}  // namespace

std::string PopReplyReader::errorText(std::string_view line) {
  return std::string(line.size() > 5 ? line.substr(5) : std::string_view());
}

std::optional<int> PopReplyReader::firstInteger(std::string_view line) {
  // Clamping inside the loop also keeps value * 10 within long long, however many digits come.
  // "+OK 3 1200" gives 3, since reading stops at the first character that is not a digit.
  size_t i = 0;
  while (i < line.size() && !isDigit(line[i])) ++i;
  if (i == line.size()) return std::nullopt;
  long long value = 0;
  for (; i < line.size() && isDigit(line[i]); ++i) {
    value = value * 10 + (line[i] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

std::optional<std::string> PopReplyReader::timeStamp(std::string_view greeting) {
  size_t from = 0;
  for (;;) {
    size_t open = greeting.find('<', from);
    if (open == std::string_view::npos) return std::nullopt;
    size_t i = open + 1;
    bool at = false, visible = true;
    for (; i < greeting.size() && greeting[i] != '>' && greeting[i] != '<'; ++i) {
      unsigned char c = static_cast<unsigned char>(greeting[i]);
      if (c <= 0x20 || c >= 0x7f) visible = false;
      if (c == '@') at = true;
    }
    // At least two characters must stand between the brackets, so "<@>" is refused. A "<" inside
    // ends the attempt, and the search goes on just after the earlier bracket: in "<<1.2@h>" the
    // second try finds "<1.2@h>".
    if (i < greeting.size() && greeting[i] == '>' && at && visible && i > open + 2)
      return std::string(greeting.substr(open, i - open + 1));
    from = open + 1;
  }
}

// The number must lie between 1 and INT_MAX with a blank and a token after it: "0 x" and "12\r\n"
// are both refused. The outputs are written only on success, and *token points into line, so it
// lasts no longer than the bytes of line do.
bool PopReplyReader::parseListingLine(std::string_view line, int* number, std::string_view* token) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  size_t digits = i;
  long long value = 0;
  while (i < line.size() && isDigit(line[i])) {
    value = value * 10 + (line[i] - '0');
    if (value > INT_MAX) return false;
    ++i;
  }
  if (i == digits || value == 0 || i == line.size() || !isBlank(line[i])) return false;
  while (i < line.size() && isBlank(line[i])) ++i;
  size_t start = i;
  while (i < line.size() && static_cast<unsigned char>(line[i]) > 0x20) ++i;
  if (i == start) return false;
  *number = static_cast<int>(value);
  *token = line.substr(start, i - start);
  return true;
}

std::string PopReplyReader::capabilityName(std::string_view line) {
  size_t end = 0;
  while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20) ++end;
  return tq::uppercase(line.substr(0, end));
}

void PopReplyReader::begin(std::string* out) {
  _out = out;
  _state = State::Header;
  _header.clear();
  _error.clear();
  _fromStart = _fromEnd = _dateStart = _dateEnd = _statusStart = _statusEnd = 0;
  _currentField = 0;
}

bool PopReplyReader::markedRead() const {
  std::string value = fieldValue(_statusStart, _statusEnd);
  return value.find_first_of("Rr") != std::string::npos;
}

void PopReplyReader::appendLine(std::string& out, std::string_view line) {
  if (line.size() >= 5 && line.compare(0, 5, "From ") == 0) out += '>';
  if (line.size() > 1 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r') {
    out.append(line.data(), line.size() - 2);
    out += '\n';
  } else {
    out.append(line);
  }
}

// An unseen field has both offsets 0 and gives an empty string. "a\n\tb\n" gives "a b".
std::string PopReplyReader::fieldValue(size_t start, size_t end) const {
  std::string value;
  if (end <= start) return value;
  // Unfolded: each line end and the blanks after it become one blank.
  std::string_view text(_header.data() + start, end - start);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n' || isBlank(text[i + 1]))) ++i;
      value += ' ';
      continue;
    }
    value += text[i];
  }
  return std::string(tq::trimmed(value));
}

void PopReplyReader::endHeader() {
  std::string separator = _separator ? _separator(fieldValue(_fromStart, _fromEnd), fieldValue(_dateStart, _dateEnd))
                                     : std::string("From Mirabox\n");
  if (separator.empty() || separator.back() != '\n') separator += '\n';
  _out->append(separator);
  _out->append(_header);
  *_out += '\n';
}

PopReplyReader::State PopReplyReader::addLine(std::string_view line) {
  switch (_state) {
    case State::Header: {
      // Tested before unstuffing, which would make an empty line of the terminator and start a
      // body instead of ending the message.
      if (isTerminator(line)) {  // a message without a body
        endHeader();
        _state = State::Done;
        break;
      }
      line = unstuffed(line);
      if (isEmptyLine(line)) {
        endHeader();
        _state = State::Body;
        break;
      }
      // Nothing has gone to *_out yet, so a failed message leaves the output as it was. Further
      // lines are ignored, the terminator too, so the caller must look for that itself.
      if (_header.size() + line.size() > kMaximumHeaderLength) {
        _error = tq::stringWithFormat("The header of the message is longer than %zu bytes.", kMaximumHeaderLength);
        _state = State::Failed;
        break;
      }
      size_t lineStart = _header.size();
      appendLine(_header, line);
      // A folded line extends the field it continues; under any other field _currentField is 0 and
      // only the text is kept.
      if (!line.empty() && isBlank(line[0])) {
        if (_currentField == 1) _fromEnd = _header.size();
        if (_currentField == 2) _dateEnd = _header.size();
        if (_currentField == 3) _statusEnd = _header.size();
        break;
      }
      _currentField = 0;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) break;
      std::string_view key = line.substr(0, colon);
      // A nonzero end means the field was seen, so repeats are ignored. After the 11 bytes of
      // "Subject: a\n", "From: b\r\n" has its value from 11 + 4 + 1 = 16 to 19, counted in the
      // stored text with its LF.
      if (_fromEnd == 0 && tq::equalsIgnoringCase(key, "From")) {
        _currentField = 1;
        _fromStart = lineStart + colon + 1;
        _fromEnd = _header.size();
      } else if (_dateEnd == 0 && tq::equalsIgnoringCase(key, "Date")) {
        _currentField = 2;
        _dateStart = lineStart + colon + 1;
        _dateEnd = _header.size();
      } else if (_statusEnd == 0 && tq::equalsIgnoringCase(key, "Status")) {
        _currentField = 3;
        _statusStart = lineStart + colon + 1;
        _statusEnd = _header.size();
      }
      break;
    }
    case State::Body:
      if (isTerminator(line)) {
        _state = State::Done;
        break;
      }
      appendLine(*_out, unstuffed(line));
      break;
    case State::Done:
    case State::Failed:
      break;
  }
  return _state;
}

}  // namespace mirabox
