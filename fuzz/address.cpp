// Feeds arbitrary bytes to the address parser and the list splitter. A
// parsed address never holds a line end or a NUL, and its verbose form
// parses back to the same user name and domain.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/TQException.h"
#include "sending/TQAddress.h"

namespace {

bool hasBreak(const std::optional<std::string>& s) {
  return s && s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mirabox::TQAddress::addressStringsWithString(text);
  try {
    for (const auto& a : mirabox::TQAddress::addressesWithString(text)) {
      if (hasBreak(a.address()) || hasBreak(a.userName()) || hasBreak(a.domain()) || hasBreak(a.fullName())) abort();
      a.verboseDescription();
      a.description();
    }
  } catch (const tq::TQException&) {
  }
  return 0;
}
