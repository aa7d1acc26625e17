// Feeds arbitrary bytes to the property-list readers; anything that parses
// must write out and read back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/PlistSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = tq::PlistSerialization::read(text)) {
    auto again = tq::PlistSerialization::read(tq::PlistSerialization::write(*v));
    if (!again || !(*again == *v)) abort();
  }
  tq::PlistSerialization::readStrings(text);
  return 0;
}
