// "inspect regex [OPTIONS] PATTERN TEXT": what the regular-expression engine
// makes of a pattern and a text. Prints the start and end (exclusive) byte
// offsets of the first match ("0 1"), or the engine's code alone: -1 no
// match, -2 the failure stack ran out, -3 the pattern does not compile (the
// compiler's message goes to stderr). Exit status 0 for a match, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/Command.h"
#include "foundation/TQRegularExpressionManager.h"
#include "foundation/TQString.h"

namespace mirabox::cli {
namespace {

long long numberArgument(const std::vector<std::string>& args, size_t* i, const std::string& option) {
  if (*i + 1 >= args.size()) throw UsageError(option + " needs a value");
  const std::string& text = args[++*i];
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || v < 0) throw UsageError(option + " needs a number, not " + text);
  return v;
}

int inspectRegex(const std::vector<std::string>& args) {
  bool caseSensitive = true, forward = true, showRegisters = false;
  long long syntax = -1, start = -1;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "-i" || a == "--ignore-case") {
      caseSensitive = false;
    } else if (a == "--syntax") {
      syntax = numberArgument(args, &i, a);
    } else if (a == "--start") {
      start = numberArgument(args, &i, a);
    } else if (a == "--backward") {
      forward = false;
    } else if (a == "--registers") {
      showRegisters = true;
    } else {
      throw UsageError("unknown option " + a);
    }
  }
  if (args.size() - i != 2) throw UsageError("expected PATTERN TEXT");
  const std::string& pattern = args[i];
  const std::string& text = args[i + 1];

  if (syntax >= 0) tq::TQRegularExpressionManager::setRegularExpressionSyntax(static_cast<int32_t>(syntax));
  std::string error;
  auto expression = tq::TQPrecompiledExpression::compileWithExpression(pattern, caseSensitive, &error);
  if (!expression) {
    printError(error);
    fputs("-3\n", stdout);
    return kExitFailure;
  }
  size_t from = start >= 0 ? static_cast<size_t>(start) : forward ? 0 : text.size();
  tq::TQRegexRegisters registers;
  tq::TQMatchRange r = tq::TQRegularExpressionManager::findPrecompiledExpressionInCStringLength(
      expression.get(), text.data(), text.size(), from, forward, &registers);
  if (!r.found()) {
    fputs(tq::stringWithFormat("%lld\n", static_cast<long long>(r.start)).c_str(), stdout);
    return kExitFailure;
  }
  std::string out = tq::stringWithFormat("%lld %lld\n", static_cast<long long>(r.start), static_cast<long long>(r.end));
  if (showRegisters)
    for (int n = 1; n < tq::kRegexRegisterCount; ++n)
      if (registers.start[static_cast<size_t>(n)] >= 0)
        out += tq::stringWithFormat("%d %lld %lld\n", n, static_cast<long long>(registers.start[static_cast<size_t>(n)]),
                                    static_cast<long long>(registers.end[static_cast<size_t>(n)]));
  fputs(out.c_str(), stdout);
  return kExitOK;
}

CommandRegistration inspectRegexRegistration(
    {"inspect regex", "[-i] [--syntax CODE] [--start N] [--backward] [--registers] PATTERN TEXT", inspectRegex});

}  // namespace
}  // namespace mirabox::cli
