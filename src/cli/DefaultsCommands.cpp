// "defaults read [KEY]", "defaults write KEY VALUE", "defaults delete KEY",
// "defaults list": the settings as the defaults system finds them. On a
// terminal "defaults read KEY" says where the value comes from
// ("SMTPSecurity starttls (built in)"); piped it prints the value alone, as
// scripts read it. "write" checks a value for a setting it knows (a port is
// a number, a sorting method one of the six) and warns, naming the nearest
// known key, when it does not know the key; "list" shows every known
// setting with its value, where that comes from and what it means.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/Command.h"
#include "cli/KnownSettings.h"
#include "foundation/PlistSerialization.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQString.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox::cli {
namespace {

std::string display(const tq::PlistValue& v) { return v.isString() ? v.string() : v.description(); }

// A value on one line: line ends and tabs as C escapes.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

int readDefaults(const std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError("too many arguments");
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  if (args.size() == 1) {
    KnownSettings::registerBuiltIns();
    auto value = defaults.objectForKey(args[0]);
    if (!value) {
      std::string why = "no value for " + args[0];
      if (!KnownSettings::find(args[0]))
        if (auto near = KnownSettings::nearest(args[0])) why += " (did you mean " + *near + "?)";
      printError(why);
      return kExitFailure;
    }
    std::string out = display(*value) + "\n";
    if (isatty(STDOUT_FILENO) == 1) {
      // A value that is empty or starts or ends with a blank is quoted, so
      // that it can be told from the words around it.
      std::string shown = escaped(display(*value));
      if (shown.empty() || shown.front() == ' ' || shown.back() == ' ') shown = "\"" + shown + "\"";
      out = args[0] + " " + shown + " (" + KnownSettings::sourceOf(args[0]).value_or("?") + ")\n";
    }
    fputs(out.c_str(), stdout);
    return kExitOK;
  }
  auto domain = defaults.persistentDomainForName(tq::ProcessInfo::processName()).value_or(tq::PlistValue::Dictionary{});
  for (const auto& [key, value] : domain) {
    std::string line = key + " = " + display(value) + "\n";
    fputs(line.c_str(), stdout);
  }
  return kExitOK;
}

int writeDefault(const std::vector<std::string>& args) {
  if (args.size() != 2) throw UsageError("expected KEY VALUE");
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  const std::string& key = args[0];
  const std::string& text = args[1];
  std::optional<tq::PlistValue> parsed;
  if (!text.empty() && (text[0] == '(' || text[0] == '{')) {
    tq::PlistError error;
    parsed = tq::PlistSerialization::read(text, &error);
    if (!parsed) {
      printError("the value is not a valid property list: " + error.message());
      return kExitFailure;
    }
  }
  tq::PlistValue value = parsed ? *parsed : tq::PlistValue(text);
  if (const auto* known = KnownSettings::find(key)) {
    if (auto why = KnownSettings::refusal(*known, value)) {
      printError(*why + "; nothing was stored");
      return kExitFailure;
    }
  } else {
    auto near = KnownSettings::nearest(key);
    printError("warning: " + key + " is not a setting Mirabox knows" +
               (near ? " (did you mean " + *near + "?)" : std::string()) +
               "; stored anyway (\"mirabox-cli defaults list\" shows the known ones)");
  }
  defaults.setObject(value, key);
  std::string reason;
  if (!defaults.synchronize(&reason)) {
    printError(reason);
    return kExitFailure;
  }
  return kExitOK;
}

int deleteDefault(const std::vector<std::string>& args) {
  if (args.size() != 1) throw UsageError("expected KEY");
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  auto domain = defaults.persistentDomainForName(tq::ProcessInfo::processName());
  if (!domain || !domain->count(args[0])) {
    printError("no stored value for " + args[0]);
    return kExitFailure;
  }
  defaults.removeObjectForKey(args[0]);
  std::string reason;
  if (!defaults.synchronize(&reason)) {
    printError(reason);
    return kExitFailure;
  }
  return kExitOK;
}

// Piped: KEY, value, source and meaning, tab-separated ("-" and "unset"
// for a setting without a value). On a terminal the same in columns.
int listDefaults(const std::vector<std::string>& args) {
  if (!args.empty()) throw UsageError("too many arguments");
  KnownSettings::registerBuiltIns();
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  struct Row {
    std::string key, value, source, meaning;
  };
  std::vector<Row> rows;
  for (const auto& s : KnownSettings::all()) {
    auto value = defaults.objectForKey(s.key);
    rows.push_back({s.key, value ? escaped(display(*value)) : "-",
                    value ? KnownSettings::sourceOf(s.key).value_or("?") : "unset", s.meaning});
  }
  std::string out;
  if (isatty(STDOUT_FILENO) != 1) {
    for (const auto& r : rows) out += r.key + "\t" + r.value + "\t" + r.source + "\t" + r.meaning + "\n";
  } else {
    size_t keyWidth = 0, valueWidth = 0;
    constexpr size_t kValueWidth = 28;
    for (auto& r : rows) {
      if (r.value.size() > kValueWidth) {
        size_t cut = kValueWidth - 3;
        while (cut > 0 && (static_cast<unsigned char>(r.value[cut]) & 0xc0) == 0x80) --cut;
        r.value = r.value.substr(0, cut) + "...";
      }
      keyWidth = std::max(keyWidth, r.key.size());
      valueWidth = std::max(valueWidth, r.value.size());
    }
    for (const auto& r : rows)
      out += r.key + std::string(keyWidth - r.key.size() + 2, ' ') + r.value +
             std::string(valueWidth - r.value.size() + 2, ' ') + "(" + r.source + ")" +
             std::string(12 - std::min<size_t>(10, r.source.size()), ' ') + r.meaning + "\n";
  }
  fputs(out.c_str(), stdout);
  return kExitOK;
}

CommandRegistration readRegistration({"defaults read", "[KEY]", readDefaults});
CommandRegistration writeRegistration({"defaults write", "KEY VALUE", writeDefault});
CommandRegistration deleteRegistration({"defaults delete", "KEY", deleteDefault});
CommandRegistration listRegistration({"defaults list", "", listDefaults});

}  // namespace
}  // namespace mirabox::cli
