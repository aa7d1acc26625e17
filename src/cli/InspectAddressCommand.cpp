// "inspect address TEXT": each address of an address list on its own line,
// as normalised, in its simple form and in its verbose form, tab-separated.
#include <cstdio>

#include "cli/Command.h"
#include "foundation/TQException.h"
#include "foundation/TQString.h"
#include "sending/TQAddress.h"

namespace mirabox::cli {
namespace {

int inspectAddress(const std::vector<std::string>& args) {
  if (args.empty()) throw UsageError("expected an address list");
  std::vector<TQAddress> addresses;
  try {
    addresses = TQAddress::addressesWithString(tq::join(args, " "));
  } catch (const tq::TQException& e) {
    printError(e.reason());
    return kExitFailure;
  }
  std::string out;
  for (const auto& a : addresses)
    out += a.address().value_or("") + "\t" + a.simpleDescription() + "\t" + a.verboseDescription() + "\n";
  fwrite(out.data(), 1, out.size(), stdout);
  return kExitOK;
}

CommandRegistration addressRegistration({"inspect address", "TEXT", inspectAddress});

}  // namespace
}  // namespace mirabox::cli
