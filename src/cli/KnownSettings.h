// The settings a user sets by hand, for "defaults": each key with the kind
// of value it takes and a one-line meaning, where a key's value comes from
// (the command line, the stored settings, the built-in values), the check of
// a value before it is stored, and the known key nearest to a mistyped one.
// Values only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/PlistValue.h"

namespace mirabox::cli {

class KnownSettings {
 public:
  enum class Kind { Text, YesNo, Integer, Port, Number, Choice, List };
  struct Setting {
    std::string key;
    Kind kind = Kind::Text;
    std::vector<std::string> choices;  // for Choice
    std::string meaning;
  };

  static const std::vector<Setting>& all();
  static const Setting* find(const std::string& key);
  // The known key closest to KEY (ignoring case, at most a few edits away),
  // or nothing.
  static std::optional<std::string> nearest(const std::string& key);
  // Why VALUE does not suit the setting ("SMTPPort takes a whole number,
  // not 'abc'"), or nothing when it does.
  static std::optional<std::string> refusal(const Setting& setting, const tq::PlistValue& value);

  // Registers the built-in values that the program's parts register only
  // when first used (the SMTP and connection settings), so that they can
  // be read.
  static void registerBuiltIns();
  // Where the current value of KEY comes from: "command line", "stored",
  // "global" or "built in"; nothing when no domain has it.
  static std::optional<std::string> sourceOf(const std::string& key);
  // The value of KEY when the user gave it (on the command line or
  // stored), not a built-in one; nothing when it is empty.
  static std::optional<std::string> userValue(const std::string& key);
};

}  // namespace mirabox::cli
