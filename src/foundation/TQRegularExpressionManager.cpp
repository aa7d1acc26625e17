/*
 * Runs searches by leading every find call into findPrecompiledExpressionInCStringLength, which
 * checks the start position, runs the matcher and turns its answer into a byte range. The calls
 * that take a pattern first obtain a compiled expression, and the calls without a length measure
 * the text up to its first zero byte. The syntax settings pass straight to the pattern compiler,
 * so this class holds no state itself.
 */
#include "foundation/TQRegularExpressionManager.h"

#include <cstring>

#include "foundation/TQException.h"
#include "foundation/TQRegexCompiler.h"
#include "foundation/TQRegexMatcher.h"

namespace tq {

namespace {
// A failure code fills both ends of the range, so found() is false and length() is 0.
TQMatchRange code(int64_t value) { return TQMatchRange{value, value}; }
}  // namespace

void TQRegularExpressionManager::setRegularExpressionSyntax(int32_t code) { TQRegexCompiler::setSyntaxCode(code); }

int32_t TQRegularExpressionManager::regularExpressionSyntax() { return TQRegexCompiler::syntaxCode(); }

uint32_t TQRegularExpressionManager::flagsForSyntax(int32_t code) { return TQRegexCompiler::flagsForSyntax(code); }

uint32_t TQRegularExpressionManager::syntaxFlags() { return TQRegexCompiler::syntaxFlags(); }

std::shared_ptr<TQPrecompiledExpression> TQRegularExpressionManager::precompileExpression(const std::string& pattern,
                                                                                         bool caseSensitive) {
  return TQPrecompiledExpression::compileWithExpression(pattern, caseSensitive);
}

TQMatchRange TQRegularExpressionManager::findPrecompiledExpressionInCStringLength(
    const TQPrecompiledExpression* expression, const char* bytes, size_t length, size_t start, bool forward,
    TQRegexRegisters* registers) {
  if (!expression || !bytes) return code(kRegexBadInput);
  // An empty text has position 0 only, so a start of 7, say, is reset here before the range check
  // could raise.
  if (length == 0) {
    start = 0;
  } else if (start > length) {
    // A start equal to the length is allowed: in 5 bytes, 5 searches at the very end and 6 raises.
    TQException::raise(kRangeException, "Position (%zu) lies beyond the end of the search string (%zu characters)",
                       start, length);
  }
  // The bounds are read back from the registers, so a local set stands in when the caller wants no
  // groups. Index 0 is the whole match.
  TQRegexRegisters local;
  TQRegexRegisters* regs = registers ? registers : &local;
  int64_t at = TQRegexMatcher::search(expression->compiledPattern(), reinterpret_cast<const uint8_t*>(bytes), length,
                                      start, forward, regs);
  if (at < 0) return code(at);
  return TQMatchRange{regs->start[0], regs->end[0]};
}

TQMatchRange TQRegularExpressionManager::findPrecompiledExpressionInCString(const TQPrecompiledExpression* expression,
                                                                           const char* text, size_t start,
                                                                           bool forward) {
  if (!expression || !text) return code(kRegexBadInput);
  return findPrecompiledExpressionInCStringLength(expression, text, strlen(text), start, forward);
}

// Searching backward with the default start of 0 tries position 0 alone; pass the text's length to
// search all of it.
TQMatchRange TQRegularExpressionManager::findExpressionInCString(const char* pattern, const char* text,
                                                                 bool caseSensitive, size_t start, bool forward) {
  if (!pattern || !text) return code(kRegexBadInput);
  auto e = precompileExpression(pattern, caseSensitive);
  if (!e) return code(kRegexBadInput);
  return findPrecompiledExpressionInCStringLength(e.get(), text, strlen(text), start, forward);
}

TQMatchRange TQRegularExpressionManager::findExpressionInString(const std::string& pattern, const std::string& text,
                                                                bool caseSensitive, bool forward) {
  auto e = precompileExpression(pattern, caseSensitive);
  if (!e) return code(kRegexBadInput);
  // Not text.size(): the bytes a, b, 0, c, d have size 5 but are searched as length 2, and a
  // backward search starts at 2.
  size_t length = strlen(text.c_str());
  return findPrecompiledExpressionInCStringLength(e.get(), text.c_str(), length, forward ? 0 : length, forward);
}

TQMatchRange TQRegularExpressionManager::findExpressionInData(const std::string& pattern, const std::string& data,
                                                              bool caseSensitive, bool forward) {
  return findExpressionInString(pattern, data, caseSensitive, forward);
}

}  // namespace tq
