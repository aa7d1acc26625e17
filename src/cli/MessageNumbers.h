// The message numbers of a command line: "3", ranges "3-7", lists of both,
// and "all". Numbers are the mailbox's own, from 1.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mirabox::cli {

class MessageNumbers {
 public:
  // The zero-based indexes the words name, in the order given, each once.
  // Throws UsageError for a word that is not a number or a range, and
  // std::out_of_range for a number past the mailbox's COUNT messages.
  static std::vector<size_t> parse(const std::vector<std::string>& words, size_t count);
};

}  // namespace mirabox::cli
