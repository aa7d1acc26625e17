// Compiles the text of a regular expression into a TQCompiledPattern under a
// set of syntax flags and a translation table. The pattern is parsed into a
// small tree (iteratively, with an explicit stack of open groups), the tree
// is written out as the matching program, loops whose body is a single byte
// and cannot collide with what follows are turned into loops that keep one
// failure point instead of one per iteration, and the first-byte map is
// computed. Also owns the two process-wide translation tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/TQCompiledPattern.h"

namespace tq {

// The compiler's messages.
inline constexpr const char* kRegexBadParenthesis = "Badly placed parenthesis";
inline constexpr const char* kRegexBadRegisterNumber = "Bad match register number";
inline constexpr const char* kRegexPrematureEnd = "Regular expression ends prematurely";
inline constexpr const char* kRegexBadSpecial = "Badly placed special character";
inline constexpr const char* kRegexTooComplex = "Regular expression too complex";
inline constexpr const char* kRegexOutOfMemory = "Out of memory";

class TQRegexCompiler {
 public:
  // At most this many groups open at once and this many branch jumps
  // waiting for the end of their group.
  static constexpr int kMaxOpenGroups = 99;
  static constexpr int kMaxPendingJumps = 100;

  // Identity, and identity with ASCII "A"-"Z" mapped to "a"-"z". Static
  // storage: valid for the life of the process.
  static const uint8_t* identityTable();
  static const uint8_t* caseFoldingTable();

  // True and the program in *out, or false with the message in *error.
  static bool compile(std::string_view pattern, uint32_t syntaxFlags, const uint8_t* translate, TQCompiledPattern* out,
                      std::string* error);

  // Size in bytes of the instruction at buffer[at].
  static size_t instructionSize(const uint8_t* buffer, size_t at);

  // The process-wide syntax that TQRegularExpressionManager sets and every
  // precompiled expression compiles with: a code (0, 1, 2 the default, or
  // the flags themselves) and the flags it stands for.
  static void setSyntaxCode(int32_t code);
  static int32_t syntaxCode();
  static uint32_t flagsForSyntax(int32_t code);
  static uint32_t syntaxFlags() { return flagsForSyntax(syntaxCode()); }
};

}  // namespace tq
