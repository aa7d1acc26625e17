// Feeds arbitrary bytes to the date parser with a fixed reference time; the
// answer is -1 or a time at or after 1970.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "message/TQGetDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const mirabox::TQDateReference reference{893823061, 0};
  int64_t t = mirabox::TQGetDate(text, &reference);
  if (t < -1) abort();
  return 0;
}
