// Compiles arbitrary patterns under arbitrary syntax flags and runs them
// over a short text in both directions. The first byte picks the syntax and
// the case folding; the pattern runs up to the first zero byte, the text is
// what follows. Every answer must be a code or a match inside the text with
// its groups inside the match.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/TQRegexMatcher.h"
#include "foundation/TQRegularExpressionManager.h"

namespace {

void check(const tq::TQMatchRange& r, const tq::TQRegexRegisters& regs, size_t length) {
  if (!r.found()) {
    if (r.start != -1 && r.start != -2) abort();
    return;
  }
  if (r.end < r.start || static_cast<size_t>(r.end) > length) abort();
  for (int i = 1; i < tq::kRegexRegisterCount; ++i) {
    int64_t s = regs.start[static_cast<size_t>(i)], e = regs.end[static_cast<size_t>(i)];
    if (s < 0) continue;
    if (s < r.start || e < s || e > r.end) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Small budgets: a pattern that backtracks without end is cut off quickly.
  static bool once = (tq::TQRegexMatcher::setStepBudgets(1 << 16, 1 << 17, 256), true);
  (void)once;
  uint8_t control = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t zero = rest.find('\0');
  std::string pattern = rest.substr(0, zero);
  std::string text = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
  if (pattern.size() > 256 || text.size() > 64) return 0;

  int32_t codes[] = {2, 0, 1, static_cast<int32_t>(control & 0xfe)};
  tq::TQRegularExpressionManager::setRegularExpressionSyntax(codes[(control >> 1) & 3]);
  auto e = tq::TQPrecompiledExpression::compileWithExpression(pattern, (control & 1) == 0);
  tq::TQRegularExpressionManager::setRegularExpressionSyntax(2);
  if (!e) return 0;
  for (bool forward : {true, false}) {
    tq::TQRegexRegisters regs;
    auto r = tq::TQRegularExpressionManager::findPrecompiledExpressionInCStringLength(
        e.get(), text.data(), text.size(), forward ? 0 : text.size(), forward, &regs);
    check(r, regs, text.size());
  }
  return 0;
}
