// Feeds arbitrary bytes, as an SMTP server's replies, through the line
// buffer (with the mailer's line cap) to the SMTP reply reader, one reply
// after another. A finished reply must have a three-digit code whose lines
// all begin with it, the last without "-"; a failed one must say why; no
// reply may hold more than the reader's bounds, and what an error shows is
// never longer than its cap.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/TQLineBuffer.h"
#include "sending/SMTPReplyReader.h"

using mirabox::SMTPReplyReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tq::TQLineBuffer buffer(SMTPReplyReader::kMaximumLineLength);
  buffer.append(input);
  SMTPReplyReader reader;
  for (int replies = 0; replies < 10000; ++replies) {
    reader.begin();
    std::string_view line;
    SMTPReplyReader::State state = SMTPReplyReader::State::More;
    while (state == SMTPReplyReader::State::More && buffer.nextLine(&line) == tq::TQLineBuffer::Status::Line)
      state = reader.addLine(line);
    if (state == SMTPReplyReader::State::More) break;  // the input ended inside a reply
    if (state == SMTPReplyReader::State::Failed) {
      if (reader.error().empty() || reader.reply().code != 0) abort();
      if (reader.error().size() > SMTPReplyReader::kShownLength + 200) abort();
      break;  // the connection is given up after a failed reply
    }
    const auto& reply = reader.reply();
    if (reply.code < 0 || reply.code > 999 || reply.text.size() > SMTPReplyReader::kMaximumLength) abort();
    std::string code = std::to_string(reply.code);
    while (code.size() < 3) code.insert(0, "0");
    size_t start = 0, lines = 0;
    while (start < reply.text.size()) {
      size_t end = reply.text.find('\n', start);
      if (end == std::string::npos) abort();  // every kept line is whole
      std::string_view kept(reply.text.data() + start, end - start + 1);
      if (kept.compare(0, 3, code) != 0) abort();
      bool last = end + 1 == reply.text.size();
      if (last == (kept.size() > 3 && kept[3] == '-')) abort();
      start = end + 1;
      ++lines;
    }
    if (lines == 0 || lines > SMTPReplyReader::kMaximumLines) abort();
    if (SMTPReplyReader::shownText(reply.text).size() > SMTPReplyReader::kShownLength + 5) abort();
  }
  return 0;
}
