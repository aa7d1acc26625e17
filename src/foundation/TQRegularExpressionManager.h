// Class-level regular-expression searches. Every find operation answers the
// start and the end (exclusive) of the first match, in bytes of the searched
// text; a negative start means no match: -1 nothing found, -2 the matcher
// ran out of backtracking room, -3 an absent pattern or text or a pattern
// that does not compile. Also keeps the process-wide syntax setting (set
// once at start-up, on one thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/TQCompiledPattern.h"
#include "foundation/TQPrecompiledExpression.h"

namespace tq {

struct TQMatchRange {
  int64_t start = -1;
  int64_t end = -1;
  bool found() const { return start >= 0; }
  int64_t length() const { return found() ? end - start : 0; }
};

class TQRegularExpressionManager {
 public:
  // Syntax codes: 0 gives flags 35, 1 gives 51, 2 (the default) gives 20,
  // any other code is taken as the flags themselves.
  static void setRegularExpressionSyntax(int32_t code);
  static int32_t regularExpressionSyntax();
  static uint32_t flagsForSyntax(int32_t code);
  static uint32_t syntaxFlags();

  static std::shared_ptr<TQPrecompiledExpression> precompileExpression(const std::string& pattern,
                                                                       bool caseSensitive = true);

  // findPrecompiledExpression:inCString:length:startingPosition:forward:.
  // Forward tries start positions from `start` to the end of the text,
  // backward from `start` down to 0. A start beyond the end of a non-empty
  // text raises NSRangeException; an empty text accepts any start.
  // `registers`, when given, receives the groups of the match.
  static TQMatchRange findPrecompiledExpressionInCStringLength(const TQPrecompiledExpression* expression,
                                                               const char* bytes, size_t length, size_t start,
                                                               bool forward = true,
                                                               TQRegexRegisters* registers = nullptr);
  // The same over a zero-terminated text.
  static TQMatchRange findPrecompiledExpressionInCString(const TQPrecompiledExpression* expression, const char* text,
                                                         size_t start = 0, bool forward = true);

  // Compiles the pattern and searches a zero-terminated text.
  static TQMatchRange findExpressionInCString(const char* pattern, const char* text, bool caseSensitive = true,
                                              size_t start = 0, bool forward = true);
  // The text's C-string form (up to its first zero byte), forward from 0 or
  // backward from its end.
  static TQMatchRange findExpressionInString(const std::string& pattern, const std::string& text,
                                             bool caseSensitive = true, bool forward = true);
  // Data is searched up to its first zero byte, like a string.
  static TQMatchRange findExpressionInData(const std::string& pattern, const std::string& data,
                                           bool caseSensitive = true, bool forward = true);
};

}  // namespace tq
