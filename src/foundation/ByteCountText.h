// A byte count as text for display ("1.2KB", "3.456MB"), in the formats of
// the main string table where it translates them. Results are values.
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class ByteCountText {
 public:
  // "%.1fKB" below 102400, then "%.3fMB", "%.2fMB", "%.1fMB", "%dMB",
  // "%.2fGB", "%.1fGB" and "%dGB" (K = 1024). A translation of the format
  // from the main string table is used when it keeps the same single number
  // conversion.
  static std::string stringForBytes(uint64_t bytes);
};

}  // namespace tq
