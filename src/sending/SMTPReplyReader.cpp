#include "sending/SMTPReplyReader.h"

#include "foundation/TQString.h"

namespace mirabox {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void SMTPReplyReader::begin() {
  _state = State::More;
  _reply = SMTPReply{};
  _lines = 0;
  _error.clear();
}

std::string SMTPReplyReader::shownText(std::string_view text) {
  bool cut = text.size() > kShownLength;
  if (cut) text = text.substr(0, kShownLength);
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7f) c = '?';
  }
  if (cut) out += "[...]";
  return out;
}

SMTPReplyReader::State SMTPReplyReader::fail(const char* why) {
  _error = tq::stringWithFormat("%s: %s", why, shownText(_reply.text).c_str());
  _reply.code = 0;
  _state = State::Failed;
  return _state;
}

SMTPReplyReader::State SMTPReplyReader::addLine(std::string_view line) {
  if (_state != State::More) return _state;
  ++_lines;
  if (_reply.text.size() + line.size() > kMaximumLength) {
    _reply.text.append(line.substr(0, kShownLength));
    return fail(tq::stringWithFormat("The server's reply is longer than %zu bytes", kMaximumLength).c_str());
  }
  _reply.text.append(line);
  if (_lines > kMaximumLines)
    return fail(tq::stringWithFormat("The server's reply has more than %zu lines", kMaximumLines).c_str());
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) ||
      (line.size() > 3 && line[3] != '-' && line[3] != ' ' && line[3] != '\r' && line[3] != '\n'))
    return fail("The server's answer is not an SMTP reply");
  int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (_lines > 1 && code != _reply.code) return fail("The server's reply changes its code from line to line");
  _reply.code = code;
  if (line.size() > 3 && line[3] == '-') return _state;  // more lines follow
  _state = State::Done;
  return _state;
}

}  // namespace mirabox
