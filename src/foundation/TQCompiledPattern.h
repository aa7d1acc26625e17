// The compiled form of one regular expression: the matching program (a byte
// array of instructions), the first-byte map and the facts the search driver
// needs (can it match empty, is it anchored). The record owns its program
// and its map; `translate` points at one of the process-wide tables of
// TQRegexCompiler and is never owned. Also the syntax flag bits, the
// instruction set shared by the compiler and the matcher, and the registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tq {

// Syntax flags: bits of the process-wide syntax setting.
namespace regex_syntax {
inline constexpr uint32_t kNoBackslashParens = 1;   // ( ) group instead of \( \)
inline constexpr uint32_t kNoBackslashVbar = 2;     // | alternates instead of \|
inline constexpr uint32_t kBackslashPlusQm = 4;     // \+ \? are the operators, + ? ordinary
inline constexpr uint32_t kTightVbar = 8;           // anchors only at the very start / end
inline constexpr uint32_t kNewlineOr = 16;          // a newline in the pattern alternates
inline constexpr uint32_t kContextIndepOps = 32;    // operators special everywhere
inline constexpr uint32_t kControlHexEscapes = 64;  // \cX and \xHH
inline constexpr uint32_t kNoWordOperators = 128;   // no \w \W \< \> \b \B \` \'
}  // namespace regex_syntax

// Instructions. Operands follow the opcode byte; jump offsets are signed
// 32-bit little-endian values relative to the end of the instruction.
enum class RegexOp : uint8_t {
  End,           // success
  LineStart,     // at 0 or after a newline
  LineEnd,       // at the end or before a newline
  Set,           // 32-byte bitmap of (translated) bytes
  Exact,         // one (translated) byte
  AnyByte,       // any byte but newline
  GroupStart,    // group number (1..9)
  GroupEnd,      // group number (1..9)
  BackRef,       // group number (1..9)
  Jump,          // offset
  LoopJump,      // offset back to the loop's failure point (a plain jump)
  FailurePoint,  // offset of the alternative, pushed with the current position
  UpdateFailurePoint,  // offset to the loop body; the top failure point becomes "exit here"
  DummyFailurePoint,   // offset; pushes a failure point that only fails further
  Mark,          // 16-bit loop slot: remember where this iteration began
  CheckLoop,     // 16-bit loop slot, offset: loop again unless the iteration was empty
  TextStart,
  TextEnd,
  WordStart,
  WordEnd,
  WordBoundary,
  NotWordBoundary,
  WordByte,
  NotWordByte,
};

// Register pairs: 0 is the whole match, 1..9 the groups in order of their
// opening parenthesis; -1 for a group that took no part in the match.
inline constexpr int kRegexRegisterCount = 10;
struct TQRegexRegisters {
  std::array<int64_t, kRegexRegisterCount> start;
  std::array<int64_t, kRegexRegisterCount> end;
  TQRegexRegisters() {
    start.fill(-1);
    end.fill(-1);
  }
};

struct TQCompiledPattern {
  std::vector<uint8_t> buffer;  // the matching program
  int32_t allocated = 0;        // capacity of buffer
  int32_t used = 0;             // bytes of buffer in use
  std::array<uint8_t, 256> fastmap{};  // entry c non-zero: a match can begin with (translated) byte c
  const uint8_t* translate = nullptr;  // 256-byte table, applied to pattern and text bytes
  bool fastmap_accurate = false;
  uint8_t can_be_null = 0;     // 1 when the pattern can match the empty string
  uint8_t uses_registers = 0;  // groups or back-references
  uint8_t anchor = 0;          // 0 none, 1 line start, 2 text start
  uint16_t loopSlots = 0;      // loops whose body can match empty (checked each iteration)
};

}  // namespace tq
