// Feeds arbitrary bytes to the IMAP response parser as a server would send
// them, one response after another until the input is used up.
#include <cstdint>
#include <string_view>

#include "retrieval/ImapResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 64 && !bytes.empty(); ++i) {
    size_t consumed = 0;
    mirabox::ImapResponseParser::parse(bytes, &consumed);
    if (consumed == 0 || consumed > bytes.size()) break;
    bytes.remove_prefix(consumed);
  }
  return 0;
}
