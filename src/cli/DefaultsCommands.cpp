// "defaults read [KEY]", "defaults write KEY VALUE", "defaults delete KEY":
// the settings as the defaults system finds them.
#include <cstdio>

#include "cli/Command.h"
#include "foundation/PlistSerialization.h"
#include "foundation/ProcessInfo.h"
#include "foundation/TQUserDefaults.h"

namespace mirabox::cli {
namespace {

std::string display(const tq::PlistValue& v) { return v.isString() ? v.string() : v.description(); }

int readDefaults(const std::vector<std::string>& args) {
  if (args.size() > 1) throw UsageError("too many arguments");
  auto& defaults = tq::TQUserDefaults::standardUserDefaults();
  if (args.size() == 1) {
    auto value = defaults.objectForKey(args[0]);
    if (!value) {
      printError("no value for " + args[0]);
      return kExitFailure;
    }
    std::string out = display(*value) + "\n";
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
  defaults.setObject(parsed ? *parsed : tq::PlistValue(text), args[0]);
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

CommandRegistration readRegistration({"defaults read", "[KEY]", readDefaults});
CommandRegistration writeRegistration({"defaults write", "KEY VALUE", writeDefault});
CommandRegistration deleteRegistration({"defaults delete", "KEY", deleteDefault});

}  // namespace
}  // namespace mirabox::cli
