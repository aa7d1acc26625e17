// Message numbers, ranges and "all" for the commands that take messages.
#include "cli/MessageNumbers.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "cli/Command.h"
#include "foundation/TQString.h"

namespace mirabox::cli {

namespace {

// A whole decimal number from 1, nothing for anything else.
std::optional<unsigned long long> number(const std::string& text) {
  // Nineteen digits is the longest length that always fits in 64 bits, so strtoull below cannot
  // overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  // strtoull by itself would accept leading spaces and a sign, and would stop quietly at trailing
  // letters.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n == 0) return std::nullopt;
  return n;
}

// "3" as 3..3, "3-7" as 3..7.
std::optional<std::pair<unsigned long long, unsigned long long>> range(const std::string& word) {
  auto dash = word.find('-');
  if (dash == std::string::npos) {
    auto n = number(word);
    if (!n) return std::nullopt;
    return std::make_pair(*n, *n);
  }
  // Splits at the first dash. "-7" and "3-" fail on an empty half, and "1-2-3" fails because "2-3"
  // is not all digits.
  auto first = number(word.substr(0, dash)), last = number(word.substr(dash + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return std::make_pair(*first, *last);
}

}  // namespace

// Collects ranges first, checks them against COUNT, and only then expands them. For a range
// running past the end, the error names the first missing message: with 5 messages, "3-9" reports
// 6 and "8-9" reports 8.
std::vector<size_t> MessageNumbers::parse(const std::vector<std::string>& words, size_t count) {
  if (words.empty()) throw UsageError("expected message numbers");
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
  for (const auto& word : words) {
    if (word == "all") {
      // In an empty mailbox "all" names nothing and is no error, whereas "1" there is out of
      // range.
      if (count > 0) ranges.emplace_back(1, count);
      continue;
    }
    auto r = range(word);
    if (!r) {
      if (word.find('-') != std::string::npos && word != "-")
        throw UsageError("not a message range: " + word + " (FIRST-LAST, FIRST not above LAST)");
      throw UsageError("not a message number: " + word);
    }
    ranges.push_back(*r);
  }
  // Every number is checked before any is used, so a bad one changes nothing.
  for (const auto& [first, last] : ranges)
    if (last > count)
      throw std::out_of_range(tq::stringWithFormat("there is no message %llu (the mailbox holds %zu)",
                                                   std::max<unsigned long long>(first, count + 1), count));
  std::vector<size_t> out;
  // Removes duplicates without sorting: "5 3-6" gives indexes 4, 2, 3, 5. The check above has
  // already limited each range to COUNT, so a huge LAST never reaches this expansion.
  std::unordered_set<size_t> seen;
  for (const auto& [first, last] : ranges)
    for (unsigned long long n = first; n <= last; ++n)
      if (seen.insert(static_cast<size_t>(n - 1)).second) out.push_back(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace mirabox::cli
