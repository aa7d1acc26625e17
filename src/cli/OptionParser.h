// The options of one command line: switches ("--all"), options with a value
// ("--to ADDR", once or repeatable) and the operands left between them, in
// their order. "--" ends the options; "-" alone is an operand. A word that
// starts with "-" and is no known option is a usage error ("unknown option
// --x"), as is an option without its value ("--to needs a value") and an
// option meant once given twice ("--subject given more than once").
// Values only; the targets belong to the caller and must outlive parse().
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirabox::cli {

class OptionParser {
 public:
  // A switch: sets *on.
  OptionParser& flag(const std::string& name, bool* on);
  // A switch that calls a function.
  OptionParser& flag(const std::string& name, std::function<void()> act);
  // An option with one value, given at most once.
  OptionParser& value(const std::string& name, std::string* target);
  // An option with a value, repeatable; each value is appended.
  OptionParser& values(const std::string& name, std::vector<std::string>* targets);
  // An option with a value handed to a function (which may throw
  // UsageError for a value it refuses); repeatable.
  OptionParser& value(const std::string& name, std::function<void(const std::string&)> take);
  // What "X needs a value" says instead for NAME ("--to needs a folder").
  OptionParser& needs(const std::string& name, const std::string& what);

  // The operands, in order; throws UsageError.
  std::vector<std::string> parse(const std::vector<std::string>& args) const;

 private:
  struct Option {
    std::string name;
    bool takesValue = false;
    bool once = false;
    std::string needs = "a value";
    std::function<void(const std::string&)> take;
  };
  Option& add(const std::string& name);
  std::vector<Option> _options;
};

}  // namespace mirabox::cli
