// The search of a mailbox file at the speed of the disk: the file mapped
// read-only, the message and body offsets a repository took under its lock,
// and a query. A literal body (or any-part) search runs one long search
// over the whole file, a window of a few megabytes at a time, and places
// each hit in its message (a hit in a header, or one that runs past its
// message, does not count for the body); a regular expression is tried on
// each message's own bytes. Field searches read each header's bytes, or
// the sender and subject a table of contents keeps where those are whole.
// Stateless; answers message indices in the offsets' numbering.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "store/MessageQuery.h"
#include "store/MessageRepository.h"

namespace mirabox {

class MboxSearch {
 public:
  // Calls visit(index, from, subject) for each index in [first, last) with
  // the texts a table of contents keeps (decoded, cut at its limits), under
  // whatever lock the table needs; an index without a record is skipped.
  using RecordVisitor = std::function<void(size_t index, std::string_view from, std::string_view subject)>;
  using RecordTexts = std::function<void(size_t first, size_t last, const RecordVisitor& visit)>;

  struct Input {
    std::string_view file;                // the mailbox file's bytes
    const std::vector<uint64_t>* starts;  // n + 1: each message's separator line, then the end
    const std::vector<uint64_t>* bodies;  // n: each body's start
    // The length of a body's own bytes in the range to the next message
    // (without the empty line that parts the messages); null: all of it.
    size_t (*bodyLength)(std::string_view range) = nullptr;
    RecordTexts records;  // may be empty
  };

  // Progress is told bytes of the file done and the bytes to do.
  static IndexList search(const Input& input, const MessageQuery& query, const SearchProgress& progress,
                          bool* cancelled);

  // The decoded value of a field in a header's bytes, as a list shows it.
  static std::optional<std::string> decodedField(std::string_view header, std::string_view key);
  // Whether the header bytes match the query's field (From, To/Cc,
  // Subject; with Any the decoded fields only).
  static bool fieldsMatch(std::string_view header, const MessageQuery& query);
};

}  // namespace mirabox
