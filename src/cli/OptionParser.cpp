// One option parser for every command of the driver (see OptionParser.h).
#include "cli/OptionParser.h"

#include <set>

#include "cli/Command.h"

namespace mirabox::cli {

// Maps each option name to a callback and runs those callbacks while walking the arguments. The
// registration methods share add(), which finds or creates the entry, so needs() and value() may
// come in either order and registering a name again changes the same entry. The reference add()
// returns is good only until the next add(), since the vector may reallocate. parse() acts as it
// goes, so targets may already be set when a later word throws.
OptionParser::Option& OptionParser::add(const std::string& name) {
  for (auto& o : _options)
    if (o.name == name) return o;
  Option option;
  option.name = name;
  _options.push_back(std::move(option));
  return _options.back();
}

OptionParser& OptionParser::flag(const std::string& name, bool* on) {
  add(name).take = [on](const std::string&) { *on = true; };
  return *this;
}

OptionParser& OptionParser::flag(const std::string& name, std::function<void()> act) {
  add(name).take = [act = std::move(act)](const std::string&) { act(); };
  return *this;
}

OptionParser& OptionParser::value(const std::string& name, std::string* target) {
  Option& o = add(name);
  o.takesValue = true;
  // Only this form limits the option to one use; a second value would silently overwrite the
  // first.
  o.once = true;
  o.take = [target](const std::string& v) { *target = v; };
  return *this;
}

OptionParser& OptionParser::values(const std::string& name, std::vector<std::string>* targets) {
  Option& o = add(name);
  o.takesValue = true;
  o.take = [targets](const std::string& v) { targets->push_back(v); };
  return *this;
}

OptionParser& OptionParser::value(const std::string& name, std::function<void(const std::string&)> take) {
  Option& o = add(name);
  o.takesValue = true;
  o.take = std::move(take);
  return *this;
}

OptionParser& OptionParser::needs(const std::string& name, const std::string& what) {
  add(name).needs = what;
  return *this;
}

std::vector<std::string> OptionParser::parse(const std::vector<std::string>& args) const {
  std::vector<std::string> operands;
  std::set<std::string> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Everything after "--" is an operand, even words that look like options.
      operands.insert(operands.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // The length test makes "-" and an empty word operands, and keeps a[0] from being read on an
    // empty string.
    if (a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    const Option* option = nullptr;
    // Names match exactly, so "--to=x" and shortened names are unknown options.
    for (const auto& o : _options)
      if (o.name == a) option = &o;
    if (!option) throw UsageError("unknown option " + a);
    // Only options marked once are recorded in seen; switches and repeatable options may recur.
    if (option->once && !seen.insert(a).second) throw UsageError(a + " given more than once");
    if (!option->takesValue) {
      option->take("");
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError(a + " needs " + option->needs);
    // The next word is taken as the value whatever it looks like, even "--" or another option's
    // name. The increment keeps the loop from reading it again.
    option->take(args[++i]);
  }
  return operands;
}

}  // namespace mirabox::cli
