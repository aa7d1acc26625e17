// The parameters of a Content-Type or Content-Disposition value, read as
// RFC 2045 and RFC 2231 have them: tokens, quoted strings with quoted pairs
// (a ";" inside quotes is text), comments skipped, and the extended forms
// `name*=charset'language'%XX` and continuations `name*0=`, `name*1*=` joined
// and decoded into UTF-8. Folded values are read as one line. Names are
// kept in lower case; a name given twice keeps its first value, and an
// extended value wins over a plain one of the same name. Plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirabox {

class MIMEParameters {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Everything after the first ";" outside quotes; nothing when there is
  // no ";".
  static std::optional<MIMEParameters> parametersWithString(std::string_view value);
  // One parameter, without building the others' values (the boundary of a
  // multipart on the fast path).
  static std::optional<std::string> parameterWithString(std::string_view value, std::string_view name);

  const std::vector<Entry>& entries() const { return _entries; }
  // The value of a name (compared without case).
  const std::string* find(std::string_view name) const;
  bool empty() const { return _entries.empty(); }

 private:
  std::vector<Entry> _entries;
};

}  // namespace mirabox
