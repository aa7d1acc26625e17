// What a find looks for: a literal text or a regular expression (the
// project's own engine, in the process-wide syntax), with or without
// regard to case, in one part of each message:
//   From     the decoded From field (name and address)
//   Subject  the decoded Subject field
//   To       the decoded To and Cc fields
//   Body     the stored body bytes (not MIME-decoded: what the body's
//            string value holds)
//   Any      any stored header line or the body, and the decoded From,
//            To, Cc and Subject (so a word in an encoded subject is found)
// Case is folded for ASCII letters; other characters compare exactly.
// A query is a value, shared read-only by the threads that search with it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/TQPrecompiledExpression.h"
#include "foundation/TQSubstringSearch.h"

namespace mirabox {

class MessageQuery {
 public:
  enum class Field { From, Subject, To, Body, Any };

  // Nothing, with the engine's message in *error, for a pattern that does
  // not compile; also for an empty text or pattern ("nothing to find").
  static std::optional<MessageQuery> make(Field field, std::string text, bool regularExpression, bool ignoreCase,
                                          std::string* error = nullptr);

  // "from", "subject", "to", "body", "any" (as the command line and the
  // find panel name them); nothing for another word.
  static std::optional<Field> fieldNamed(std::string_view name);
  static const char* nameOfField(Field field);

  Field field() const { return _field; }
  const std::string& text() const { return _text; }
  bool isRegularExpression() const { return _expression != nullptr; }
  bool ignoresCase() const { return _ignoreCase; }
  bool searchesHeaderFields() const { return _field != Field::Body; }
  bool searchesBody() const { return _field == Field::Body || _field == Field::Any; }

  // Whether the text (a decoded field, a body, a header line) matches.
  bool matches(std::string_view text) const;
  // The first place at or after from where a match starts (literal texts
  // only: a regular expression answers kNotFound; search it with matches).
  size_t find(std::string_view text, size_t from = 0) const;
  static constexpr size_t kNotFound = tq::TQSubstringSearch::kNotFound;

 private:
  MessageQuery(Field field, std::string text, bool ignoreCase);

  Field _field;
  std::string _text;
  bool _ignoreCase;
  tq::TQSubstringSearch _literal;
  std::shared_ptr<tq::TQPrecompiledExpression> _expression;
};

}  // namespace mirabox
