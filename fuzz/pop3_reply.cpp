// Feeds arbitrary bytes, as a POP3 server's replies, through the line
// buffer to the POP3 reply reader: the status-line helpers, the time-stamp
// search and the listing parser on every line, then the conversion of the
// lines into a mailbox message, whose separator comes from the fuzzed From
// and Date fields. The stored message must begin with one separator line
// and hold no other line that reads as one; a time stamp must be a visible
// angle-bracketed text with an at-sign.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/TQLineBuffer.h"
#include "retrieval/PopReplyReader.h"
#include "retrieval/ProtocolTranslator.h"

using mirabox::PopReplyReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tq::TQLineBuffer buffer(1 << 16);
  buffer.append(input);
  buffer.append("\r\n.\r\n");  // every reply ends

  PopReplyReader reader([](const std::string& from, const std::string& date) {
    std::string separator = "From " + mirabox::ProtocolTranslator::mailFromWithFields(from, date);
    if (separator.empty() || separator.back() != '\n' || separator.find('\n') != separator.size() - 1) abort();
    return separator;
  });
  std::string out;
  reader.begin(&out);
  bool first = true;
  for (;;) {
    std::string_view line;
    if (buffer.nextLine(&line) != tq::TQLineBuffer::Status::Line) break;
    if (first) {
      first = false;
      if (auto stamp = PopReplyReader::timeStamp(line)) {
        if (stamp->size() < 4 || stamp->front() != '<' || stamp->back() != '>' ||
            stamp->find('@') == std::string::npos || line.find(*stamp) == std::string_view::npos)
          abort();
        for (char c : *stamp)
          if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) abort();
      }
      PopReplyReader::isAcceptable(line);
      PopReplyReader::errorText(line);
      PopReplyReader::firstInteger(line);
      continue;
    }
    int number = 0;
    std::string_view token;
    if (PopReplyReader::parseListingLine(line, &number, &token) && (number < 1 || token.empty())) abort();
    PopReplyReader::capabilityName(line);
    auto state = reader.addLine(line);
    if (state == PopReplyReader::State::Done || state == PopReplyReader::State::Failed) break;
  }
  if (reader.state() == PopReplyReader::State::Done) {
    if (out.compare(0, 5, "From ") != 0) abort();
    size_t at = out.find('\n');
    while (at != std::string::npos && at + 1 < out.size()) {
      if (out.compare(at + 1, 5, "From ") == 0) abort();
      at = out.find('\n', at + 1);
    }
  }
  return 0;
}
