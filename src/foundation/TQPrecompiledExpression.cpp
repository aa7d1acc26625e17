/*
 * Keeps a pattern, its case flag and its compiled program in step. The factory and both setters go
 * through compile(), which builds into a local and assigns the members only on success, so a
 * failure changes nothing but _lastError.
 */
#include "foundation/TQPrecompiledExpression.h"

#include "foundation/TQRegexCompiler.h"

namespace tq {

std::shared_ptr<TQPrecompiledExpression> TQPrecompiledExpression::compileWithExpression(const std::string& pattern,
                                                                                        bool caseSensitive,
                                                                                        std::string* error) {
  std::shared_ptr<TQPrecompiledExpression> e(new TQPrecompiledExpression());
  if (!e->compile(pattern, caseSensitive)) {
    if (error) *error = e->_lastError;
    return nullptr;
  }
  return e;
}

bool TQPrecompiledExpression::compile(const std::string& pattern, bool caseSensitive) {
  // The table chosen here is what makes a program case-insensitive; the pattern text is stored as
  // given.
  const uint8_t* table = caseSensitive ? TQRegexCompiler::identityTable() : TQRegexCompiler::caseFoldingTable();
  TQCompiledPattern compiled;
  std::string error;
  if (!TQRegexCompiler::compile(pattern, TQRegexCompiler::syntaxFlags(), table, &compiled, &error)) {
    _lastError = error;
    return false;
  }
  _expression = pattern;
  _caseSensitive = caseSensitive;
  _compiledPattern = std::move(compiled);
  _lastError.clear();
  return true;
}

std::optional<std::string> TQPrecompiledExpression::setExpression(const std::string& pattern) {
  if (!compile(pattern, _caseSensitive)) return std::nullopt;
  return _expression;
}

std::optional<std::string> TQPrecompiledExpression::setCaseSensitive(bool caseSensitive) {
  // compile() gets a reference to _expression and assigns it to itself, which std::string allows.
  if (!compile(_expression, caseSensitive)) return std::nullopt;
  return _expression;
}

}  // namespace tq
