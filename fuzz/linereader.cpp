// Feeds arbitrary bytes, cut into chunks of arbitrary sizes, to the
// connection's line reader. Whatever the chunking, the lines handed out
// followed by what stays buffered must be exactly the input, each line must
// end at its first line feed, and no line may exceed the cap. The transaction
// log's masking runs over the same bytes and must keep every line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/TQLineBuffer.h"
#include "net/TQTransactionLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the cap, the second the chunk size pattern.
  size_t cap = 1 + data[0] * 4;
  size_t step = 1 + data[1] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  tq::TQLineBuffer buffer(cap);
  std::string out;
  bool tooLong = false;
  size_t at = 0;
  while (at < input.size() && !tooLong) {
    size_t n = std::min(step, input.size() - at);
    step = 1 + (step * 7 + n) % 97;
    char* into = buffer.prepareAppend(n);
    memcpy(into, input.data() + at, n);
    buffer.commitAppend(n);
    at += n;
    for (;;) {
      std::string_view line;
      auto status = buffer.nextLine(&line);
      if (status == tq::TQLineBuffer::Status::TooLong) {
        tooLong = true;
        break;
      }
      if (status == tq::TQLineBuffer::Status::NeedMore) break;
      if (line.empty() || line.size() > cap || line.back() != '\n' ||
          memchr(line.data(), '\n', line.size() - 1) != nullptr)
        abort();
      out.append(line);
    }
  }
  if (!tooLong) {
    std::string rest(buffer.bufferedLength(), '\0');
    if (buffer.take(rest.data(), rest.size()) != rest.size()) abort();
    if (out + rest != input) abort();
  } else if (input.substr(0, out.size()) != out) {
    abort();
  }

  std::string masked = tq::TQTransactionLog::maskedText(input);
  size_t lineEnds = 0, maskedLineEnds = 0;
  for (char c : input) lineEnds += c == '\n';
  for (char c : masked) maskedLineEnds += c == '\n';
  if (lineEnds != maskedLineEnds) abort();
  return 0;
}
