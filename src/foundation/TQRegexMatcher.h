// Runs a TQCompiledPattern over a text: the backtracking matcher, which keeps
// its alternatives on an explicit failure stack (never the machine stack),
// and the search driver, which tries start positions in either direction and
// skips those that the first-byte map rules out. Works on bytes; returns
// offsets into the text it was given, and keeps nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/TQCompiledPattern.h"

namespace tq {

inline constexpr int64_t kRegexNoMatch = -1;
inline constexpr int64_t kRegexFailureStackExhausted = -2;
inline constexpr int64_t kRegexBadInput = -3;

class TQRegexMatcher {
 public:
  // The failure stack: this many entries in place, then a heap area of the
  // larger size (the first ones copied over); a match that needs more
  // pending alternatives fails with -2.
  static constexpr size_t kInPlaceFailureEntries = 128;
  static constexpr size_t kMaxFailureEntries = 4100;
  // Instructions a match at one start position may run, and a whole search
  // (a fixed part plus a part per byte of text): a pattern whose
  // alternatives multiply gives -2 instead of running for ever, and the work
  // of one search stays bounded by its text's length.
  static constexpr uint64_t kStepBudget = uint64_t{1} << 24;
  static constexpr uint64_t kSearchStepBudget = uint64_t{1} << 25;
  static constexpr uint64_t kSearchStepBudgetPerByte = 1024;
  // Replaces the three budgets above for the whole process (fuzzers use
  // small ones to keep each run short).
  static void setStepBudgets(uint64_t perPosition, uint64_t perSearch, uint64_t perSearchByte);

  // Tries start positions from `start` up to `length` (forward) or down to
  // 0 (backward). Returns the start of the first match (registers filled,
  // pair 0 the whole match), -1 when there is none, -2 when the matcher ran
  // out of backtracking room. `start` must not exceed `length`.
  static int64_t search(const TQCompiledPattern& pattern, const uint8_t* text, size_t length, size_t start,
                        bool forward, TQRegexRegisters* registers);
};

}  // namespace tq
