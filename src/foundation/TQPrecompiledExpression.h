// One compiled regular expression: its pattern text, its case sensitivity
// and the compiled program. The program is built with the process-wide
// syntax of TQRegularExpressionManager and the identity or the ASCII
// case-folding table. Instances are shared (std::shared_ptr); a compiled
// expression may be searched from several threads at once, but changing its
// pattern or case sensitivity is for its owner alone.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/TQCompiledPattern.h"

namespace tq {

class TQPrecompiledExpression {
 public:
  // compileWithExpression:, compileWithExpression:caseSensitive: — nothing
  // when the pattern does not compile (*error gets the compiler's message).
  static std::shared_ptr<TQPrecompiledExpression> compileWithExpression(const std::string& pattern,
                                                                        bool caseSensitive = true,
                                                                        std::string* error = nullptr);

  // setExpression: compiles the pattern; on failure keeps the previous
  // pattern and program and gives nothing.
  std::optional<std::string> setExpression(const std::string& pattern);
  // setCaseSensitive: sets the flag and compiles the pattern again.
  std::optional<std::string> setCaseSensitive(bool caseSensitive);

  const std::string& expression() const { return _expression; }
  bool isCaseSensitive() const { return _caseSensitive; }
  const TQCompiledPattern& compiledPattern() const { return _compiledPattern; }
  void setCompiledPattern(TQCompiledPattern pattern) { _compiledPattern = std::move(pattern); }
  // The compiler's message for the last failed compilation.
  const std::string& lastError() const { return _lastError; }

 private:
  TQPrecompiledExpression() = default;
  bool compile(const std::string& pattern, bool caseSensitive);

  std::string _expression;
  bool _caseSensitive = true;
  TQCompiledPattern _compiledPattern;
  std::string _lastError;
};

}  // namespace tq
