// Feeds arbitrary bytes to the compress (".Z") decoder with a small output
// cap; whatever it decodes must come back the same through our encoder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filters/CompressCodec.h"

using namespace mirabox;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  constexpr uint64_t kCap = 1 << 16;
  CompressCodec::decompress(bytes, out, nullptr, kCap);
  if (out.size() > kCap) abort();
  std::string back;
  if (!CompressCodec::decompress(CompressCodec::compress(out), back) || back != out) abort();
  return 0;
}
