// Builds the records of a table of contents from a mailbox file: the file
// is cut at "From " lines into parts that each hold whole messages (see
// MboxScanner::partsOfFile), the parts are scanned by several threads at
// once, each encoding its own records, and the records are joined in file
// order. Whatever the number of threads or parts, the records are the same
// bytes that one scan of the whole file gives. Values only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/TableOfContents.h"

namespace mirabox {

class TableBuilder {
 public:
  // From this size on a mailbox is scanned by several threads.
  static constexpr uint64_t kParallelScanSize = 16ull << 20;

  struct Plan {
    size_t threads = 1;
    size_t parts = 1;  // at least threads: a thread done early takes the next part
  };
  // The plan for a file of that size on this machine: one thread for a
  // small file, else as many as the process may run on (its CPU affinity).
  static Plan planForSize(uint64_t size);

  // Appends to *records the records (count * recordSize(layout) bytes,
  // the status bits from each message's Status and X-Status lines) of
  // [0, size) of the open file. False with a reason when a read fails.
  static bool build(int fd, uint64_t size, TableOfContents::Layout layout, const Plan& plan, std::string* records,
                    std::string* reason);
};

}  // namespace mirabox
