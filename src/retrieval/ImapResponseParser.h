// Reads IMAP4rev1 responses from a byte source: lines up to CR LF, with
// literals "{n}" followed by exactly n bytes read by count (binary-safe,
// never more), quoted strings with backslash escapes, nested lists. Every
// limit (line length, literal size, nesting) is enforced, and a malformed
// response is an error with its kind and byte offset, never a crash.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "retrieval/ImapResponse.h"

namespace mirabox {

struct ImapParseError {
  std::string kind;
  size_t offset = 0;  // from the start of the response
};

class ImapResponseParser {
 public:
  // Reads one line including its CR LF (or LF) into line; false on a
  // connection failure or time-out.
  using LineReader = std::function<bool(std::string& line)>;
  // Reads exactly n bytes into out; false when they cannot be had.
  using ByteReader = std::function<bool(size_t n, std::string& out)>;

  struct Limits {
    size_t maxLiteral = 256u * 1024 * 1024;
    size_t maxDepth = 64;
    size_t maxItems = 1u << 20;
  };

  ImapResponseParser(LineReader readLine, ByteReader readBytes, Limits limits);
  ImapResponseParser(LineReader readLine, ByteReader readBytes) : ImapResponseParser(readLine, readBytes, Limits{}) {}

  // One complete response; nothing plus *error on a malformed one, nothing
  // with error->kind "connection" when the source failed.
  std::optional<ImapResponse> read(ImapParseError* error = nullptr);

  // Parses a response held whole in memory (literals inline); *consumed is
  // the number of bytes it took. For tests and fuzzing.
  static std::optional<ImapResponse> parse(std::string_view bytes, size_t* consumed = nullptr,
                                           ImapParseError* error = nullptr);

 private:
  class Cursor;
  LineReader _readLine;
  ByteReader _readBytes;
  Limits _limits;
};

// Quotes a string as an IMAP quoted string, or as a literal "{n}\r\n..."
// when it holds bytes a quoted string cannot (CR, LF, NUL, 8-bit). Callers
// sending a literal must wait for the server's "+" after the "{n}" line;
// isQuotable tells whether the quoted form serves.
bool imapIsQuotable(std::string_view s);
std::string imapQuoted(std::string_view s);

}  // namespace mirabox
