// Feeds arbitrary bytes to the text/enriched decoder, and encodes what it
// made back: neither may crash, and the text must survive the round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "filters/EnrichedText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  mirabox::Font fixed("Courier", 12);
  mirabox::AttributedString text;
  mirabox::EnrichedText::appendDecodedText(source, text, fixed);
  std::string again = mirabox::EnrichedText::enrichedTextBodyWithAttributedString(text, fixed, fixed);
  mirabox::AttributedString back;
  mirabox::EnrichedText::appendDecodedText(again, back, fixed);
  if (back.string() != text.string()) abort();
  return 0;
}
