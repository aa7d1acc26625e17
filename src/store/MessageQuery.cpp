// MessageQuery: making a query and matching a text.
#include "store/MessageQuery.h"

#include "foundation/TQRegularExpressionManager.h"

namespace mirabox {

// The literal searcher is built from the member _text, not from the parameter, which has been
// moved from by then. This relies on _text being declared before _ignoreCase and _literal in the
// class, since members are initialised in declaration order.
MessageQuery::MessageQuery(Field field, std::string text, bool ignoreCase)
    : _field(field), _text(std::move(text)), _ignoreCase(ignoreCase), _literal(_text, ignoreCase) {}

std::optional<MessageQuery> MessageQuery::make(Field field, std::string text, bool regularExpression, bool ignoreCase,
                                               std::string* error) {
  if (text.empty()) {
    if (error) *error = "nothing to find";
    return std::nullopt;
  }
  MessageQuery query(field, std::move(text), ignoreCase);
  if (regularExpression) {
    std::string why;
    query._expression = tq::TQPrecompiledExpression::compileWithExpression(query._text, !ignoreCase, &why);
    // A null _expression means "literal" everywhere else in the class, so a failed compile has to
    // end here; passed on, the query would look for the pattern's own characters.
    if (!query._expression) {
      if (error) *error = why.empty() ? "the regular expression does not compile" : why;
      return std::nullopt;
    }
  }
  return query;
}

std::optional<MessageQuery::Field> MessageQuery::fieldNamed(std::string_view name) {
  // Going through nameOfField keeps both directions in step. The comparison is exact, so "from" is
  // found and "From" is not.
  for (Field f : {Field::From, Field::Subject, Field::To, Field::Body, Field::Any})
    if (name == nameOfField(f)) return f;
  return std::nullopt;
}

const char* MessageQuery::nameOfField(Field field) {
  switch (field) {
    case Field::From:
      return "from";
    case Field::Subject:
      return "subject";
    case Field::To:
      return "to";
    case Field::Body:
      return "body";
    case Field::Any:
      return "any";
  }
  // Reached only by a value outside the enumerators.
  return "any";
}

bool MessageQuery::matches(std::string_view text) const {
  // The presence of an expression picks the engine.
  if (!_expression) return _literal.find(text) != kNotFound;
  // The engine needs a start inside the text; an empty text is tried at 0.
  auto range = tq::TQRegularExpressionManager::findPrecompiledExpressionInCStringLength(
      _expression.get(), text.empty() ? "" : text.data(), text.size(), 0, true);
  return range.found();
}

size_t MessageQuery::find(std::string_view text, size_t from) const {
  if (_expression) return kNotFound;
  return _literal.find(text, from);
}

}  // namespace mirabox
